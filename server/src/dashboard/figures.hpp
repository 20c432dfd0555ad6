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

#include "store/database.hpp"

namespace sv::dashboard {

// A record of a synced entity as the dashboard reads it: only the fields asked for, read by
// the database, so that a window of thousands of records costs no JSON parse here.
struct DayRecord {
  std::string day;  // its day field, else the local day it was created
  std::int64_t created_at = 0;
  std::string created_by_name;       // the creator's display name; empty when none
  std::vector<store::Value> fields;  // the asked fields, in order; null when absent

  // Field i when it is text, else empty.
  std::string text(std::size_t i) const;
  // Field i when it is a JSON boolean (as either engine hands it out), else fallback.
  bool flag(std::size_t i, bool fallback) const;
};

// The project's live records of entity whose day lies in [from, to) (ISO days); day_field
// names the record's own day, falling back to the local day of creation when absent.
std::vector<DayRecord> records_between(store::Database& db, std::int64_t project_id, std::string_view entity,
                                       std::string_view day_field, std::string_view from, std::string_view to,
                                       const std::vector<std::string_view>& fields = {});

// How many of those records each (day, value of group_field) has: counted by the database,
// for windows of thousands of records of which only the counts are shown.
struct DayCount {
  std::string day;
  DayRecord key;  // the group field as fields[0], with text() and flag()
  std::int64_t count = 0;
};
std::vector<DayCount> counts_between(store::Database& db, std::int64_t project_id, std::string_view entity,
                                     std::string_view day_field, std::string_view group_field, std::string_view from,
                                     std::string_view to);

// The statement records_between runs (parameters: project, from, to, then project and the
// two instants twice); the entity and fields are ours, checked, and go in as literals.
std::string records_between_sql(const store::Dialect& dialect, std::string_view entity, std::string_view day_field,
                                const std::vector<std::string_view>& fields = {});

// The instant (ms) of a local day's midnight.
std::int64_t local_midnight_ms(std::string_view day);

// ProjectDashboard for today; has(key) says whether the caller holds a read key in force.
nlohmann::json project_dashboard(store::Database& db, std::int64_t project_id, std::int64_t now_ms,
                                 const std::function<bool(std::string_view)>& has);

// SafetyKpi over [from, to).
nlohmann::json safety_kpi(store::Database& db, std::int64_t project_id, std::string_view from, std::string_view to);

}  // namespace sv::dashboard
