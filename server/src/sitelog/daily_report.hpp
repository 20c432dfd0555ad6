#pragma once
// The daily report of a project and day: built from the day's synced records, counted
// into its summary, kept as JSON while it is a draft and frozen once approved, and turned
// into the ReportDocument that the exports print.
//
// A day is the project's local day (Asia/Tehran, UTC+03:30 all year): an attendance row
// or work-log line belongs to its occurred_on, a photo to the local day of its taken_at.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sitelog/local_time.hpp"
#include "sitelog/report_document.hpp"

namespace sv::store {
class Database;
}

namespace sv::sitelog {

// A draft locks once this many days have passed since its day ended.
inline constexpr int kLockAfterDays = 3;

// The local day ("YYYY-MM-DD") of an instant.
std::string local_day(std::int64_t ms_since_epoch);
// The local day of an ISO date-time with a zone; none when it is not one.
std::optional<std::string> local_day_of(std::string_view iso_time);
// The instants of a local day as UTC ISO texts with milliseconds, [from, to); day must be a
// valid "YYYY-MM-DD".
std::pair<std::string, std::string> local_day_bounds(std::string_view day);
// day moved by n days; day must be a valid "YYYY-MM-DD".
std::string add_days(std::string_view day, int n);

// The one lock rule: a report of day, at now, no longer changes unless already approved.
// True once the local day is more than kLockAfterDays past day (day D locks at local
// midnight starting D + 4).
bool report_locked(std::string_view day, std::int64_t now_ms);
// What a report shows: "approved" as stored, else "locked" or "draft" by the rule above.
std::string report_status(std::string_view stored_status, std::string_view day, std::int64_t now_ms);

// A photo as the report keeps it: what is printed, and the key its bytes are read by.
struct BuiltPhoto {
  ReportPhoto photo;  // bytes stay empty here
  std::string media_key;
};

// The part of a report that comes from the day's records.
struct BuiltReport {
  ReportFigures figures;
  std::vector<ReportAttendance> attendance;
  std::vector<ReportWork> works;
  std::vector<ReportMovement> movements;
  std::vector<BuiltPhoto> photos;  // those marked for the report, by taken_at
};

// Reads the project's records of day from the sync store and counts them. Sections of
// the summary: attendance (any row), materials (any movement), photos (any marked for
// the report), checklists (any run), quality (an NCR opened) and safety (an HSE event);
// each is filled when it has one.
BuiltReport build_report(store::Database& db, std::int64_t project_id, std::string_view day);

// The summary as the report list and day answers carry it.
nlohmann::json summary_json(const ReportFigures& f);
// The stored form and back; reading is lenient, so a field left out reads as empty.
nlohmann::json to_json(const BuiltReport& r);
BuiltReport built_from_json(const nlohmann::json& j);

// The texts the site team types, kept beside the built part.
struct ManualTexts {
  std::string weather;
  std::string temperature;
  std::string site_status;
  std::vector<std::string> next_day;
  std::vector<std::string> decisions;
  std::vector<std::string> visits;
};

// The project's fixed header and name, printed on every page and sheet.
struct ReportHeader {
  std::string project_name;
  std::string client_name;
  std::string manager_name;
  std::string contract_no;
  std::string work_hours;
};

// Photo bytes are left empty; the caller reads them from the object store.
ReportDocument to_document(const BuiltReport& built, const ManualTexts& manual, const ReportHeader& header,
                           std::string_view day, std::string_view status);
// Reads the bytes of doc's photos (made by to_document from built) from the object
// store's folder. A key the project was not issued, or a file that cannot be read, leaves
// that photo's bytes empty.
void fill_photo_bytes(ReportDocument& doc, const BuiltReport& built, store::Database& db, std::int64_t project_id,
                      const std::filesystem::path& objects_dir);

}  // namespace sv::sitelog
