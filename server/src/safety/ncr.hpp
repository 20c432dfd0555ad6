#pragma once
// Non-conformance reports: their numbers and their activity-log entries, shared by the
// REST endpoints and the sync push.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sv::store {
class Database;
}
namespace sv::audit {
class Recorder;
}
namespace sv::sync {
struct Record;
}

namespace sv::safety {

// The project's next NCR number. Runs inside the transaction that creates the report, so a
// refused or undone create takes none; the counter row serialises concurrent creates and
// the (project, number) key is the backstop against a number given twice.
std::int64_t take_ncr_number(store::Database& db, std::int64_t project_id);

// "ncr.open" when created (before null), "ncr.<status>" when the status changed, else
// "ncr.update".
std::string ncr_action(const nlohmann::json* before, const nlohmann::json& after);

// The fields that differ, as {old} and {new}; list texts ("*_json") are left out.
std::pair<nlohmann::json, nlohmann::json> changed_fields(const nlohmann::json& before, const nlohmann::json& after);

// One activity-log entry for an NCR write.
void record_ncr_write(audit::Recorder& recorder, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms,
                      const std::string& id, const nlohmann::json* before, const nlohmann::json& after);

// The sync push's hook for entity "ncr".
void audit_ncr_push(audit::Recorder& recorder, std::int64_t user_id, std::int64_t now_ms, const sync::Record* before,
                    const sync::Record& after);

}  // namespace sv::safety
