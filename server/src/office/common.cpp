/*
 * Helpers shared by the office handlers: they turn ids and text from requests into checked values,
 * hand out running numbers, and look up names and memberships. Bad input surfaces either as an
 * ApiError carrying the caller's own message or as an empty optional, depending on the helper.
 */
#include "office/common.hpp"

#include <algorithm>
#include <charconv>

#include "auth/text.hpp"
#include "http/message.hpp"

namespace sv::office {

// The whole text must be a positive decimal number: "", "0", "-5", "12x" and a value too large for
// 64 bits all get the caller's 404.
std::int64_t path_id(const std::string& text, const char* not_found) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || id < 1)
    throw http::ApiError{404, not_found};
  return id;
}

// The row holds the number to hand out next. The first call inserts 2 and returns 1; the second
// raises it to 3 and returns 2.
std::int64_t next_number(store::Database& db, const std::string& counter) {
  // One statement on both engines: the first use makes the row, later ones raise it.
  auto row = db.query_one(
      "INSERT INTO office_counters (name, next) VALUES (?, 2) "
      "ON CONFLICT (name) DO UPDATE SET next = office_counters.next + 1 RETURNING next",
      {counter});
  return row->integer("next") - 1;
}

// Loads the team in one query, whatever the members' status. The name set in the project wins,
// then the account's name, then the phone number.
Names::Names(store::Database& db, std::int64_t project_id) : db_(db) {
  for (const auto& r : db.query(
           "SELECT pm.user_id, pm.display_name AS member_name, u.display_name, u.phone FROM project_members pm "
           "JOIN users u ON u.id = pm.user_id WHERE pm.project_id = ?",
           {project_id})) {
    std::string name = auth::trim(r.text("member_name"));
    if (name.empty()) name = auth::trim(r.text("display_name"));
    if (name.empty()) name = r.text("phone");
    names_[r.integer("user_id")] = name;
  }
}

std::string Names::of(std::int64_t user_id) {
  auto it = names_.find(user_id);
  if (it != names_.end()) return it->second;
  // Someone who is no longer on the team keeps the name of their account.
  std::string name;
  if (auto r = db_.query_one("SELECT display_name, phone FROM users WHERE id = ?", {user_id})) {
    name = auth::trim(r->text("display_name"));
    if (name.empty()) name = r->text("phone");
  }
  // With no account row, or one with neither name nor phone, user 42 shows as "#42". The result is
  // cached too, so each unknown id costs one query per Names.
  if (name.empty()) name = "#" + std::to_string(user_id);
  names_[user_id] = name;
  return name;
}

// Turns a refusal into an empty result. No permission is asked for here, so callers test has()
// themselves; exceptions other than ApiError still pass through.
std::optional<projects::Membership> membership_of(AppContext& ctx, std::int64_t project_id, std::int64_t user_id) {
  try {
    return projects::require_member(ctx, auth::CurrentUser{user_id, 0}, std::to_string(project_id));
  } catch (const http::ApiError&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> user_id_of(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    // An unsigned value beyond the signed range turns negative in this conversion and is refused
    // by the test below. A fraction such as 7.0 is not an integer to the JSON library and ends up
    // empty as well.
    const auto id = v.get<std::int64_t>();
    if (id > 0) return id;
    return std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || id < 1) return std::nullopt;
  return id;
}

// Empty optional means absent or null, which callers can tell from a given but empty string. The
// length is measured after trimming and in characters, not bytes, as a Persian letter takes two
// bytes.
std::optional<std::string> text_field(const nlohmann::json& body, const char* key, std::size_t max_chars,
                                      const char* not_text, const char* too_long, bool trim) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw http::ApiError{400, not_text};
  std::string text = trim ? auth::trim(it->get_ref<const std::string&>()) : it->get<std::string>();
  if (auth::utf8_length(text) > max_chars) throw http::ApiError{400, too_long};
  return text;
}

nlohmann::json stamp(const store::Row& row, std::string_view column) {
  if (row.is_null(column)) return nullptr;
  return iso_utc(row.integer(column));
}

}  // namespace sv::office
