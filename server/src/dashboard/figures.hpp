#pragma once
// The dashboard's figures of a project's day and the month's safety indicators, read from
// the records of every area through that area's own functions.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::store {
class Database;
}

namespace sv::dashboard {

// A record of a synced entity as the dashboard reads it.
struct DayRecord {
  nlohmann::json data;
  std::string day;  // its day field, else the local day it was created
  std::int64_t created_at = 0;
  std::string created_by_name;  // the creator's display name; empty when none
};

// The project's live records of entity whose day lies in [from, to) (ISO days); day_field
// names the record's own day, falling back to the local day of creation when absent.
std::vector<DayRecord> records_between(store::Database& db, std::int64_t project_id, std::string_view entity,
                                       std::string_view day_field, std::string_view from, std::string_view to);

// The instant (ms) of a local day's midnight.
std::int64_t local_midnight_ms(std::string_view day);

// ProjectDashboard for today; has(key) says whether the caller holds a read key in force.
nlohmann::json project_dashboard(store::Database& db, std::int64_t project_id, std::int64_t now_ms,
                                 const std::function<bool(std::string_view)>& has);

// SafetyKpi over [from, to).
nlohmann::json safety_kpi(store::Database& db, std::int64_t project_id, std::string_view from, std::string_view to);

}  // namespace sv::dashboard
