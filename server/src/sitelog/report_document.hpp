#pragma once
// One day's report as the exports print it: filled by the report builder from the day's
// records (or from an approved report's frozen copy) and rendered as PDF or XLSX.
#include <optional>
#include <string>
#include <vector>

namespace sv::sitelog {

struct ReportAttendance {
  std::string worker_name;
  std::string contractor;
  std::string role;  // one of the job titles, or empty
  bool present = true;
  std::optional<double> hours;
  std::optional<double> overtime;
  std::string shift;
};

struct ReportWork {
  std::string id;  // photos with this work_log_id belong to the line's row
  std::string location;
  std::string description;
};

struct ReportMovement {
  std::string direction;  // "in" or "out"
  std::string item_name;
  std::string unit;
  double quantity = 0;
  std::string note;  // where the material went
};

struct ReportPhoto {
  std::string id;
  std::string description;
  std::string stage;
  std::string taken_at;     // ISO date-time, UTC
  std::string work_log_id;  // empty when the photo belongs to no line
  std::string content_type;
  std::string bytes;  // the stored image; empty when it could not be read
};

struct ReportFigures {
  int filled = 0;
  int total = 6;
  std::vector<std::string> empty;  // section keys: attendance, materials, photos, checklists, quality, safety
  int present_count = 0;
  double total_hours = 0;
  int in_count = 0;
  int out_count = 0;
  int photo_count = 0;
  int checklist_runs = 0;
  int checklist_issues = 0;
  int ncrs_opened = 0;
  int safety_events = 0;
  int safety_incidents = 0;
};

struct ReportDocument {
  std::string project_name;
  std::string report_date;  // "YYYY-MM-DD" (Gregorian); printed as a Jalali date
  std::string status;       // draft, approved or locked
  // The project's fixed header, printed at the top of every page and sheet.
  std::string client_name;
  std::string manager_name;
  std::string contract_no;
  std::string work_hours;
  // The day's manual texts and lists.
  std::string weather;
  std::string temperature;
  std::string site_status;
  std::vector<std::string> next_day;
  std::vector<std::string> decisions;
  std::vector<std::string> visits;
  // The day's records.
  std::vector<ReportAttendance> attendance;
  std::vector<ReportWork> works;
  std::vector<ReportMovement> movements;
  std::vector<ReportPhoto> photos;  // the photos marked for the report, in the order to print
  ReportFigures figures;
};

}  // namespace sv::sitelog
