/*
 * Turns an audit entry into one audit_log row. Absent or empty fields become SQL NULL, and both
 * value sets pass through a recursive filter before they are serialised. The insert runs directly
 * on the shared database handle and opens no transaction here, so atomicity with the audited write
 * depends on the caller.
 */
#include "audit/recorder.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "store/database.hpp"

namespace sv::audit {

namespace {

// The four parts match anywhere, ignoring case, so "RefreshToken" is dropped. "code" and "otp"
// must be the whole key, so "postal_code" stays.
bool is_secret_key(std::string_view key) {
  std::string k(key);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view part : {"password", "hash", "token", "secret"})
    if (k.find(part) != std::string::npos) return true;
  return k == "code" || k == "otp";
}

nlohmann::json without_secrets(const nlohmann::json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // A secret key goes with its whole subtree and leaves no null behind.
    for (auto it = v.begin(); it != v.end(); ++it)
      if (!is_secret_key(it.key())) out[it.key()] = without_secrets(it.value());
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(without_secrets(item));
    return out;
  }
  return v;
}

store::Value as_text(const nlohmann::json& v) {
  if (v.is_null()) return nullptr;
  // With the default handler, dump throws on invalid UTF-8; replace substitutes U+FFFD, so bad
  // text cannot fail the insert.
  return without_secrets(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void Recorder::record(const Entry& entry, std::int64_t now_ms) {
  store::Value project = nullptr;
  if (entry.project_id) project = *entry.project_id;
  store::Value actor = nullptr;
  if (entry.actor_id != 0) actor = entry.actor_id;
  store::Value entity_type = nullptr;
  if (!entry.entity_type.empty()) entity_type = entry.entity_type;
  store::Value entity_id = nullptr;
  if (!entry.entity_id.empty()) entity_id = entry.entity_id;
  store::Value org = nullptr;
  if (entry.org_id) org = *entry.org_id;
  db_.exec(
      "INSERT INTO audit_log (project_id, at, actor_id, action, entity_type, entity_id, old_json, new_json, org_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {project, now_ms, actor, entry.action, entity_type, entity_id, as_text(entry.old_values),
       as_text(entry.new_values), org});
}

}  // namespace sv::audit
