/*
 * Numbers a project's NCRs and turns an NCR write into one activity-log entry. A sync push enters
 * through audit_ncr_push and a REST write through record_ncr_write; both end in the same entry,
 * with its action from ncr_action and, for an update, its values from changed_fields. Nothing is
 * held in memory: the numbering lives in two database tables.
 */
#include "safety/ncr.hpp"

#include "audit/recorder.hpp"
#include "store/database.hpp"
#include "sync/store.hpp"

namespace sv::safety {

using nlohmann::json;

namespace {

bool is_list_text(const std::string& key) { return key.size() > 5 && key.compare(key.size() - 5, 5, "_json") == 0; }

std::string status_of(const json& fields) {
  auto it = fields.find("status");
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// A project's first call inserts the counter at 1; each later one hits the conflict branch and
// gets last_number + 1.
std::int64_t take_ncr_number(store::Database& db, std::int64_t project_id) {
  const std::int64_t n = db.query_one(
                               "INSERT INTO ncr_counters (project_id, last_number) VALUES (?, 1) "
                               "ON CONFLICT (project_id) DO UPDATE SET last_number = ncr_counters.last_number + 1 "
                               "RETURNING last_number",
                               {project_id})
                             ->integer("last_number");
  db.exec("INSERT INTO ncr_numbers (project_id, number) VALUES (?, ?)", {project_id, n});
  return n;
}

std::string ncr_action(const json* before, const json& after) {
  if (!before) return "ncr.open";
  const std::string now = status_of(after);
  // A status going from "open" to "closed" gives "ncr.closed"; one that was removed or is not text
  // reads as empty and falls through to "ncr.update".
  if (now != status_of(*before) && !now.empty()) return "ncr." + now;
  return "ncr.update";
}

// Two passes: the first finds changed and removed fields, the second added ones. {a:1, b:2}
// against {b:3, c:4} gives old {a:1, b:2, c:null} and new {a:null, b:3, c:4}.
std::pair<json, json> changed_fields(const json& before, const json& after) {
  json old_values = json::object(), new_values = json::object();
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (is_list_text(it.key())) continue;
    auto other = after.find(it.key());
    if (other == after.end() || *other != *it) {
      old_values[it.key()] = *it;
      new_values[it.key()] = other == after.end() ? json(nullptr) : *other;
    }
  }
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!is_list_text(it.key()) && !before.contains(it.key())) {
      old_values[it.key()] = nullptr;
      new_values[it.key()] = *it;
    }
  return {old_values, new_values};
}

void record_ncr_write(audit::Recorder& recorder, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms,
                      const std::string& id, const json* before, const json& after) {
  audit::Entry e{project_id, user_id, ncr_action(before, after), "ncr", id, nullptr, after};
  // A create keeps null old values and the whole record as new ones, list texts included.
  if (before) std::tie(e.old_values, e.new_values) = changed_fields(*before, after);
  recorder.record(e, now_ms);
}

void audit_ncr_push(audit::Recorder& recorder, std::int64_t user_id, std::int64_t now_ms, const sync::Record* before,
                    const sync::Record& after) {
  record_ncr_write(recorder, after.project_id, user_id, now_ms, after.id, before ? &before->data : nullptr,
                   after.data);
}

}  // namespace sv::safety
