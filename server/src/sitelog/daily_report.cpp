/*
 * Builds the daily site report of a project from its synced records, and converts the result to
 * JSON, back from JSON, and into a printable document. build_report picks the records of one local
 * day, collects rows and figures, and rates completeness last. to_json and built_from_json form a
 * pair and must agree on their keys. to_document joins the built part with the manual texts and
 * the header, after which fill_photo_bytes can load the images, pairing the two photo lists by
 * position. Days travel as "YYYY-MM-DD" text in one fixed local offset and are compared as text.
 */
#include "sitelog/daily_report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "objects/object_store.hpp"
#include "store/database.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {

namespace {

using nlohmann::json;

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
// The offset is the same all year, so a local day lasts exactly kDayMs; local_day_bounds relies on
// this.
constexpr std::int64_t kLocalOffsetMs = kLocalOffsetMinutes * 60 * 1000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day last. January and February therefore
  // belong to the year before: 2024-02-29 is day 365, counted from 0, of year 2023.
  y -= m <= 2;
  // Division truncates toward zero, so 399 is taken off a negative year to round its 400-year era
  // down and keep yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: April has index 1, and (153 +
  // 2) / 5 is 31, the length of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes days_from_civil. Day 19782 gives era 5, doe 8765, yoe 23, doy 365 and month index 11,
// which is 2024-02-29.
std::string civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. For doe 8765 a plain division by 365 would give year
  // 24, but 8765 - 6 gives 23, so the leap day stays at the end of its year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year that days_from_civil took them from.
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// Does not check the range, so the caller must make sure that pos + n lies within the text.
// Without a leading digit the result stays 0.
int digits_at(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  std::from_chars(s.data() + pos, s.data() + pos + n, v);
  return v;
}

// "YYYY-MM-DD" (already checked) as a day number.
std::int64_t day_number(std::string_view day) {
  return days_from_civil(digits_at(day, 0, 4), static_cast<unsigned>(digits_at(day, 5, 2)),
                         static_cast<unsigned>(digits_at(day, 8, 2)));
}

// Rounds down where plain division rounds toward zero: -1 / kDayMs would be 0, but this gives -1,
// so a moment just before 1970 falls on 1969-12-31. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A missing key, a null and a value of another type give the same empty text, so callers cannot
// tell them from a field left blank.
std::string text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns no value instead of 0, which keeps hours that were not given apart from zero hours. A
// number typed as text, such as "8", is not accepted here.
std::optional<double> number(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number()) {
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  return std::nullopt;
}

// Quantities of entities without their own rules yet may come as typed text.
double quantity(const json& obj, const char* key) {
  if (auto v = number(obj, key)) return *v;
  const std::string t = text(obj, key);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be a finite number: "12.5" gives 12.5, while "12 kg" and an empty text
  // give 0. The finite test is needed because from_chars also reads "inf" and "nan".
  return ec == std::errc{} && end == t.data() + t.size() && std::isfinite(v) ? v : 0;
}

bool flag(const json& obj, const char* key, bool fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A fraction is cut off, so 2.9 gives 2, and a missing or non-numeric value gives 0.
int count(const json& obj, const char* key) {
  auto v = number(obj, key);
  return v ? static_cast<int>(*v) : 0;
}

// The day a record belongs to: its own day field, else the local day of its time field,
// else the day it reached the server.
std::string record_day(const sync::Record& r, const char* day_key, const char* time_key) {
  if (day_key) {
    const std::string d = text(r.data, day_key);
    // An invalid day does not drop the record; it falls through to the next source.
    if (sync::is_iso_day(d)) return d;
  }
  if (time_key)
    if (auto d = local_day_of(text(r.data, time_key))) return *d;
  return local_day(r.created_at);
}

// In the order they were written, as a day's rows are printed; one push writes many
// rows at one time, and their stamps keep that push's order.
std::vector<sync::Record> records_of(store::Database& db, std::int64_t project_id, std::string_view entity) {
  auto rows = sync::list_records(db, project_id, entity);
  std::sort(rows.begin(), rows.end(), [](const sync::Record& a, const sync::Record& b) {
    // std::sort may reorder equal elements, so the stamp has to settle rows with the same
    // created_at.
    return a.created_at != b.created_at ? a.created_at < b.created_at : a.stamp < b.stamp;
  });
  return rows;
}

// Empty text means that the key is malformed or is not stored for this project. Matching the
// project keeps the type of another project's object out of the report.
std::string stored_type(store::Database& db, std::int64_t project_id, const std::string& key) {
  if (!objects::valid_key(key)) return {};
  auto row = db.query_one("SELECT content_type FROM stored_objects WHERE key = ? AND project_id = ?", {key, project_id});
  return row ? row->text("content_type") : std::string();
}

// Reads the finished rows and figures, so it must run after they are gathered. Attendance is
// filled by its rows, even if the workers listed were absent and present_count is 0. Work logs are
// not among the rated sections.
void count_completeness(BuiltReport& r) {
  ReportFigures& f = r.figures;
  const std::pair<const char*, bool> sections[] = {
      {"attendance", !r.attendance.empty()},
      {"materials", f.in_count + f.out_count > 0},
      {"photos", f.photo_count > 0},
      {"checklists", f.checklist_runs > 0},
      {"quality", f.ncrs_opened > 0},
      {"safety", f.safety_events > 0},
  };
  f.total = static_cast<int>(std::size(sections));
  f.filled = 0;
  // Resetting the list and the counter makes a second call give the same result as the first.
  f.empty.clear();
  for (const auto& [key, filled] : sections) {
    if (filled) {
      ++f.filled;
    } else {
      f.empty.emplace_back(key);
    }
  }
}

json optional_number(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

std::vector<std::string> texts(const json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Returns a reference, so the fallback is a static array that outlives the call, and obj must stay
// alive while the result is in use.
const json& array_at(const json& obj, const char* key) {
  static const json kEmpty = json::array();
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? *it : kEmpty;
}

}  // namespace

// The offset is added before the division, so the date changes at local midnight and not at UTC
// midnight.
std::string local_day(std::int64_t ms_since_epoch) {
  return civil_from_days(floor_div(ms_since_epoch + kLocalOffsetMs, kDayMs));
}

std::optional<std::string> local_day_of(std::string_view iso_time) {
  auto utc = sync::utc_timestamp(iso_time);  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  if (!utc) return std::nullopt;
  const std::string& t = *utc;
  // The fixed positions hold because utc_timestamp has brought the text to one shape. A time of
  // 20:45:30.250 adds 72000000 + 2700000 + 30000 + 250 = 74730250 ms to the day's start.
  const std::int64_t ms = day_number(t) * kDayMs + digits_at(t, 11, 2) * 3600000LL + digits_at(t, 14, 2) * 60000LL +
                          digits_at(t, 17, 2) * 1000LL + digits_at(t, 20, 3);
  return local_day(ms);
}

// The second value is the start of the next local day, so a range built from the pair must leave
// it out. The offset is subtracted here because local_day adds it.
std::pair<std::string, std::string> local_day_bounds(std::string_view day) {
  const std::int64_t midnight = day_number(day) * kDayMs - kLocalOffsetMs;
  return {iso_utc(midnight), iso_utc(midnight + kDayMs)};
}

// Going through day numbers carries over month ends: 2024-02-28 plus 2 is 2024-03-01. A negative n
// goes back.
std::string add_days(std::string_view day, int n) { return civil_from_days(day_number(day) + n); }

bool report_locked(std::string_view day, std::int64_t now_ms) {
  // A day exactly kLockAfterDays old is still open and locks on the following local day. A future
  // day gives a negative difference and is not locked.
  return day_number(local_day(now_ms)) - day_number(day) > kLockAfterDays;
}

std::string report_status(std::string_view stored_status, std::string_view day, std::int64_t now_ms) {
  // Approval outlasts the lock. Other stored values are ignored, so a draft turns into a locked
  // report as time passes, without a write.
  if (stored_status == "approved") return "approved";
  return report_locked(day, now_ms) ? "locked" : "draft";
}

// Loads the project's records of one entity at a time and filters them here, since the day may
// come from a fallback in record_day. The day must be written as "YYYY-MM-DD", or no record will
// match.
BuiltReport build_report(store::Database& db, std::int64_t project_id, std::string_view day) {
  BuiltReport r;
  ReportFigures& f = r.figures;

  for (const auto& rec : records_of(db, project_id, "attendance")) {
    if (record_day(rec, "occurred_on", nullptr) != day) continue;
    ReportAttendance a;
    a.worker_name = text(rec.data, "worker_name");
    a.contractor = text(rec.data, "contractor");
    a.role = text(rec.data, "role");
    // A record without this field counts as present.
    a.present = flag(rec.data, "present", true);
    a.hours = number(rec.data, "hours");
    a.overtime = number(rec.data, "overtime");
    a.shift = text(rec.data, "shift");
    // An absent worker keeps a row but adds neither to the head count nor to the hours. Overtime
    // stays in the row and is not part of the total.
    if (a.present) {
      ++f.present_count;
      f.total_hours += a.hours.value_or(0);
    }
    r.attendance.push_back(std::move(a));
  }
  f.total_hours = std::round(f.total_hours * 100) / 100;  // no 7.999999 from adding halves

  for (const auto& rec : records_of(db, project_id, "work_log")) {
    if (record_day(rec, "occurred_on", nullptr) != day) continue;
    r.works.push_back({rec.id, text(rec.data, "location"), text(rec.data, "description")});
  }

  for (const auto& rec : records_of(db, project_id, "material_movement")) {
    if (record_day(rec, "occurred_on", nullptr) != day) continue;
    const std::string direction = text(rec.data, "direction");
    // Without this test, the choice below would count an unknown direction as outgoing.
    if (direction != "in" && direction != "out") continue;
    (direction == "in" ? f.in_count : f.out_count)++;
    r.movements.push_back({direction, text(rec.data, "item_name"), text(rec.data, "unit"), quantity(rec.data, "qty"),
                           text(rec.data, "note")});
  }

  for (const auto& rec : records_of(db, project_id, "photo")) {
    auto taken = local_day_of(text(rec.data, "taken_at"));
    // Photos skip the fallback to the arrival day: without a readable taken_at they stay out. They
    // must also be marked for the report, as a missing flag means no.
    if (!taken || *taken != day || !flag(rec.data, "in_report", false)) continue;
    BuiltPhoto p;
    p.media_key = text(rec.data, "media_key");
    p.photo.id = rec.id;
    p.photo.description = text(rec.data, "description");
    p.photo.stage = text(rec.data, "stage");
    p.photo.taken_at = text(rec.data, "taken_at");
    p.photo.work_log_id = text(rec.data, "work_log_id");
    p.photo.content_type = stored_type(db, project_id, p.media_key);
    r.photos.push_back(std::move(p));
  }
  // A stable sort keeps photos with the same taken_at in the order records_of gave them.
  std::stable_sort(r.photos.begin(), r.photos.end(), [](const BuiltPhoto& a, const BuiltPhoto& b) {
    return a.photo.taken_at < b.photo.taken_at;  // UTC texts of one shape sort as times
  });
  f.photo_count = static_cast<int>(r.photos.size());

  for (const auto& rec : records_of(db, project_id, "checklist_run")) {
    // This is the one entity here that also tries a time field before falling back to the arrival
    // day.
    if (record_day(rec, "occurred_on", "completed_at") != day) continue;
    ++f.checklist_runs;
    // Runs with issues are included in checklist_runs too, so the two figures must not be added
    // together; safety incidents relate to events in the same way.
    if (text(rec.data, "status") == "issues") ++f.checklist_issues;
  }
  for (const auto& rec : records_of(db, project_id, "ncr"))
    if (record_day(rec, "occurred_on", nullptr) == day) ++f.ncrs_opened;
  for (const auto& rec : records_of(db, project_id, "hse_event")) {
    if (record_day(rec, "occurred_on", nullptr) != day) continue;
    ++f.safety_events;
    if (text(rec.data, "kind") == "incident") ++f.safety_incidents;
  }

  count_completeness(r);
  return r;
}

// The section names here match the keys that count_completeness puts in "empty", so a reader can
// look up an empty section by its name.
json summary_json(const ReportFigures& f) {
  return {
      {"completeness", {{"filled", f.filled}, {"total", f.total}, {"empty", f.empty}}},
      {"attendance", {{"present_count", f.present_count}, {"total_hours", f.total_hours}}},
      {"materials", {{"in_count", f.in_count}, {"out_count", f.out_count}}},
      {"photos", {{"count", f.photo_count}}},
      {"checklists", {{"runs", f.checklist_runs}, {"issues", f.checklist_issues}}},
      {"quality", {{"ncrs_opened", f.ncrs_opened}}},
      {"safety", {{"events", f.safety_events}, {"incidents", f.safety_incidents}}},
  };
}

// Hours and overtime that were not given become null, not 0, and number reads null back as no
// value. Photos carry their media_key but no image bytes.
json to_json(const BuiltReport& r) {
  json attendance = json::array(), works = json::array(), movements = json::array(), photos = json::array();
  for (const auto& a : r.attendance)
    attendance.push_back({{"worker_name", a.worker_name},
                          {"contractor", a.contractor},
                          {"role", a.role},
                          {"present", a.present},
                          {"hours", optional_number(a.hours)},
                          {"overtime", optional_number(a.overtime)},
                          {"shift", a.shift}});
  for (const auto& w : r.works)
    works.push_back({{"id", w.id}, {"location", w.location}, {"description", w.description}});
  for (const auto& m : r.movements)
    movements.push_back({{"direction", m.direction},
                         {"item_name", m.item_name},
                         {"unit", m.unit},
                         {"quantity", m.quantity},
                         {"note", m.note}});
  for (const auto& p : r.photos)
    photos.push_back({{"id", p.photo.id},
                      {"media_key", p.media_key},
                      {"content_type", p.photo.content_type},
                      {"description", p.photo.description},
                      {"stage", p.photo.stage},
                      {"taken_at", p.photo.taken_at},
                      {"work_log_id", p.photo.work_log_id}});
  return {{"summary", summary_json(r.figures)},
          {"attendance", std::move(attendance)},
          {"works", std::move(works)},
          {"movements", std::move(movements)},
          {"photos", std::move(photos)}};
}

// Reads leniently: missing or mistyped parts take defaults, and input that is not an object gives
// an empty report. Figures are taken as stored and not recounted from the rows.
BuiltReport built_from_json(const json& j) {
  BuiltReport r;
  // Needed before the calls to value below, which throw on anything but an object.
  if (!j.is_object()) return r;
  const json summary = j.value("summary", json::object());
  if (summary.is_object()) {
    ReportFigures& f = r.figures;
    const json completeness = summary.value("completeness", json::object());
    if (completeness.is_object()) {
      f.filled = count(completeness, "filled");
      f.total = count(completeness, "total");
      f.empty = texts(completeness, "empty");
    }
    // A section that is missing or not an object reads as an empty one, so its figures become 0.
    auto part = [&](const char* key) {
      auto it = summary.find(key);
      return it != summary.end() && it->is_object() ? *it : json::object();
    };
    f.present_count = count(part("attendance"), "present_count");
    f.total_hours = number(part("attendance"), "total_hours").value_or(0);
    f.in_count = count(part("materials"), "in_count");
    f.out_count = count(part("materials"), "out_count");
    f.photo_count = count(part("photos"), "count");
    f.checklist_runs = count(part("checklists"), "runs");
    f.checklist_issues = count(part("checklists"), "issues");
    f.ncrs_opened = count(part("quality"), "ncrs_opened");
    f.safety_events = count(part("safety"), "events");
    f.safety_incidents = count(part("safety"), "incidents");
  }
  for (const auto& a : array_at(j, "attendance")) {
    // A malformed entry is dropped, as reading it would add a blank row.
    if (!a.is_object()) continue;
    r.attendance.push_back({text(a, "worker_name"), text(a, "contractor"), text(a, "role"), flag(a, "present", true),
                            number(a, "hours"), number(a, "overtime"), text(a, "shift")});
  }
  for (const auto& w : array_at(j, "works"))
    if (w.is_object()) r.works.push_back({text(w, "id"), text(w, "location"), text(w, "description")});
  // to_json has already written the quantity as a number, so the parsing of typed text is not
  // repeated here.
  for (const auto& m : array_at(j, "movements"))
    if (m.is_object())
      r.movements.push_back({text(m, "direction"), text(m, "item_name"), text(m, "unit"),
                             number(m, "quantity").value_or(0), text(m, "note")});
  for (const auto& p : array_at(j, "photos")) {
    if (!p.is_object()) continue;
    BuiltPhoto b;
    b.media_key = text(p, "media_key");
    b.photo.id = text(p, "id");
    b.photo.content_type = text(p, "content_type");
    b.photo.description = text(p, "description");
    b.photo.stage = text(p, "stage");
    b.photo.taken_at = text(p, "taken_at");
    b.photo.work_log_id = text(p, "work_log_id");
    r.photos.push_back(std::move(b));
  }
  return r;
}

// Copies without computing anything; the caller supplies the status.
ReportDocument to_document(const BuiltReport& built, const ManualTexts& manual, const ReportHeader& header,
                           std::string_view day, std::string_view status) {
  ReportDocument d;
  d.project_name = header.project_name;
  d.report_date = std::string(day);
  d.status = std::string(status);
  d.client_name = header.client_name;
  d.manager_name = header.manager_name;
  d.contract_no = header.contract_no;
  d.work_hours = header.work_hours;
  d.weather = manual.weather;
  d.temperature = manual.temperature;
  d.site_status = manual.site_status;
  d.next_day = manual.next_day;
  d.decisions = manual.decisions;
  d.visits = manual.visits;
  d.attendance = built.attendance;
  d.works = built.works;
  d.movements = built.movements;
  // Keeps the order and drops the media_key, which is why fill_photo_bytes needs the built report
  // as well.
  for (const auto& p : built.photos) d.photos.push_back(p.photo);
  d.figures = built.figures;
  return d;
}

// Expects the document that to_document made from this same report, since photo i of one is taken
// to be photo i of the other. A photo that cannot be loaded is passed over and does not stop the
// rest.
void fill_photo_bytes(ReportDocument& doc, const BuiltReport& built, store::Database& db, std::int64_t project_id,
                      const std::filesystem::path& objects_dir) {
  for (std::size_t i = 0; i < doc.photos.size() && i < built.photos.size(); ++i) {
    const std::string& key = built.photos[i].media_key;
    // Only a key this project was issued names a file; anything else prints without its image.
    if (!objects::valid_key(key) || !objects::is_stored(db, project_id, key, "photo")) continue;
    std::ifstream in(objects_dir / key, std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // After a read error the bytes are not assigned, so a partly read image does not reach the
    // document.
    if (!in.bad()) doc.photos[i].bytes = bytes.str();
  }
}

}  // namespace sv::sitelog
