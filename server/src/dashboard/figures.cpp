/*
 * Computes the JSON figures of a project's dashboard and of its safety indicators, from synced
 * records and from what other areas work out. project_dashboard adds a section only when has()
 * grants its read key, so an absent section means no access, not zero. Figures bound to a period
 * go mostly through records_between or counts_between, which share one rule for a record's day and
 * take half-open windows of ISO days. Those days compare as text in date order, which the SQL
 * bounds and the code here both rely on.
 */
#include "dashboard/figures.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "office/approvals.hpp"
#include "office/meetings.hpp"
#include "safety/score.hpp"
#include "schedule/analysis.hpp"
#include "schedule/days.hpp"
#include "schedule/routes.hpp"
#include "sitelog/daily_report.hpp"
#include "sitelog/local_time.hpp"
#include "sitelog/warehouse_stock.hpp"
#include "store/database.hpp"

namespace sv::dashboard {

namespace {

using nlohmann::json;

// A missing key, a value that isn't text and a j that isn't an object all give an empty string, so
// rows that failed to parse can be passed in.
std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Halves round away from zero: 66.666 becomes 666.66, then 667, then 66.7.
double one_decimal(double x) { return std::round(x * 10) / 10; }

// The entity as an SQL literal: the day indexes are partial, by entity, and an engine only
// uses one when the query names its entity. Entity names are ours, never a client's.
std::string entity_literal(std::string_view entity) {
  // The name goes into the statement as it is, without escaping, so anything but a to z and
  // underscore, digits and capitals included, throws before a query is built.
  for (char c : entity)
    if (!((c >= 'a' && c <= 'z') || c == '_')) throw std::logic_error("entity name out of range");
  return "'" + std::string(entity) + "'";
}

std::string iso_utc(std::int64_t ms) {
  // Division truncates towards zero, so instants before 1970 are shifted first to land on the
  // earlier day: -1 ms gives day -1 and 86399999 ms of that day, 23:59:59.999.
  const std::int64_t day = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  const std::int64_t of_day = ms - day * 86400000;
  char buf[32];
  const std::string d = schedule::format_day(day);
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d.%03dZ", static_cast<int>(of_day / 3600000),
                static_cast<int>(of_day / 60000 % 60), static_cast<int>(of_day / 1000 % 60),
                static_cast<int>(of_day % 1000));
  return d + buf;
}

// COUNT without GROUP BY returns one row even when nothing matches, so the result is dereferenced
// without a check.
std::int64_t count_live(store::Database& db, std::int64_t project_id, const char* entity) {
  return db
      .query_one("SELECT COUNT(*) AS n FROM synced_records WHERE project_id = ? AND entity = ? AND deleted = 0",
                 {project_id, std::string(entity)})
      ->integer("n");
}

// Parsing runs without exceptions: a row that isn't valid JSON comes back as a discarded value,
// still in the list and still counted by a caller that counts rows.
std::vector<json> live_rows(store::Database& db, std::int64_t project_id, const char* entity) {
  std::vector<json> out;
  for (const auto& r : db.query("SELECT row_json FROM synced_records WHERE project_id = ? AND entity = ? AND deleted = 0",
                                {project_id, std::string(entity)}))
    out.push_back(json::parse(r.text("row_json"), nullptr, false));
  return out;
}

// The plan as of day d with each leaf's progress rebuilt from its actual dates: finished
// by d is 100, started by d is today's progress spread evenly since the start, else 0.
double actual_as_of(std::vector<schedule::PlanTask> plan, std::int64_t d, std::int64_t today) {
  // The plan is taken by value because the leaves are overwritten here; the caller reuses its own
  // copy for the other days of the curve.
  for (auto& t : plan) {
    if (t.is_summary) continue;
    const auto start = t.actual_start ? schedule::parse_day(*t.actual_start) : std::nullopt;
    const auto finish = t.actual_finish ? schedule::parse_day(*t.actual_finish) : std::nullopt;
    // A finish on or before d is enough for 100, even without a start. A missing start becomes d +
    // 1, which fails s <= d and leaves 0. Both ends count in the spread: started on day 100, at 50
    // percent on day 109, a task has 50 * 5 / 10 = 25 on day 104 and its full 50 on day 109.
    if (finish && *finish <= d)
      t.percent_complete = 100;
    else if (const std::int64_t s = start.value_or(d + 1); s <= d && today >= s)
      t.percent_complete = t.percent_complete * static_cast<double>(d - s + 1) / static_cast<double>(today - s + 1);
    else
      t.percent_complete = 0;
  }
  auto a = schedule::analyse(plan, d);
  return a.overall ? a.overall->actual / 10.0 : 0;
}

json s_curve(const std::vector<schedule::PlanTask>& plan, std::int64_t today) {
  // The span comes from the baseline dates of leaf tasks alone. Without a baseline start and end
  // there is no axis, and the curve is an empty array.
  std::optional<std::int64_t> first, last;
  for (const auto& t : plan) {
    if (t.is_summary) continue;
    if (auto s = t.baseline_start ? schedule::parse_day(*t.baseline_start) : std::nullopt)
      first = first ? std::min(*first, *s) : *s;
    if (auto e = t.baseline_end ? schedule::parse_day(*t.baseline_end) : std::nullopt)
      last = last ? std::max(*last, *e) : *e;
  }
  json points = json::array();
  if (!first || !last || *last < *first) return points;
  // About thirty points over the plan, with today among them when it falls inside.
  const std::int64_t step = std::max<std::int64_t>(1, (*last - *first) / 30);
  std::vector<std::int64_t> days;
  for (std::int64_t d = *first; d < *last; d += step) days.push_back(d);
  days.push_back(*last);
  if (today > *first && today < *last) days.push_back(today);
  // Today may already be one of the steps, and unique drops only neighbouring duplicates, so the
  // sort has to come first.
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  for (std::int64_t d : days) {
    auto a = schedule::analyse(plan, d);
    json p = {{"date", schedule::format_day(d)}, {"planned", a.overall ? a.overall->planned / 10.0 : 0.0}};
    // Days after today carry null instead of 0, so the actual line ends at today while the planned
    // one runs on to the last day.
    p["actual"] = d <= today ? json(actual_as_of(plan, d, today)) : json(nullptr);
    points.push_back(std::move(p));
  }
  return points;
}

}  // namespace

// Takes UTC midnight of the day and moves it back by the fixed local offset; with an offset of 60
// minutes the result would be 23:00 UTC of the day before. The day must parse, since the parsed
// value is used directly.
std::int64_t local_midnight_ms(std::string_view day) {
  return *schedule::parse_day(day) * 86400000 - static_cast<std::int64_t>(sitelog::kLocalOffsetMinutes) * 60000;
}

std::string DayRecord::text(std::size_t i) const {
  const auto* t = i < fields.size() ? std::get_if<std::string>(&fields[i]) : nullptr;
  return t ? *t : std::string();
}

bool DayRecord::flag(std::size_t i, bool fallback) const {
  if (i >= fields.size()) return fallback;
  // SQLite's json_extract gives a boolean as 1 or 0, PostgreSQL's ->> as "true" or "false".
  if (const auto* n = std::get_if<std::int64_t>(&fields[i])) return *n == 1 ? true : *n == 0 ? false : fallback;
  if (const auto* t = std::get_if<std::string>(&fields[i])) return *t == "true" ? true : *t == "false" ? false : fallback;
  return fallback;
}

std::string records_between_sql(const store::Dialect& dialect, std::string_view entity, std::string_view day_field,
                                const std::vector<std::string_view>& fields) {
  const std::string j = dialect.json_text("s.row_json", day_field);
  std::string columns = j + " AS day_text, s.created_at, u.display_name";
  // The fields get positional names, f0, f1 and so on, which records_between builds again to read
  // them; the two must number alike.
  for (std::size_t i = 0; i < fields.size(); ++i)
    columns += ", " + dialect.json_text("s.row_json", fields[i]) + " AS f" + std::to_string(i);
  // The LEFT JOIN keeps records whose creator has no users row. The three branches using this
  // select can't overlap, as a day is either null, empty or at least the non-empty lower bound, so
  // UNION ALL returns no record twice.
  const std::string select = "SELECT " + columns +
                             " FROM synced_records s LEFT JOIN users u ON u.id = s.created_by "
                             "WHERE s.project_id = ? AND s.entity = " + entity_literal(entity) + " AND s.deleted = 0 AND ";
  // Three branches, each one range of an index: by the day field, and by creation for
  // records without one (a missing field, or an empty one).
  return select + j + " >= ? AND " + j + " < ? UNION ALL " + select + j +
         " IS NULL AND s.created_at >= ? AND s.created_at < ? UNION ALL " + select + j +
         " = '' AND s.created_at >= ? AND s.created_at < ?";
}

std::vector<DayRecord> records_between(store::Database& db, std::int64_t project_id, std::string_view entity,
                                       std::string_view day_field, std::string_view from, std::string_view to,
                                       const std::vector<std::string_view>& fields) {
  const std::string sql = records_between_sql(db.dialect(), entity, day_field, fields);
  // The day field is compared with the ISO texts, the creation time with these instants, so both
  // kinds of record are held to the same local days.
  const std::int64_t lo = local_midnight_ms(from), hi = local_midnight_ms(to);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) names.push_back("f" + std::to_string(i));
  std::vector<DayRecord> out;
  // The values follow the placeholders branch by branch, three for each. The statement has no
  // ORDER BY, so callers that need an order sort for themselves.
  for (auto& r : db.query(sql, {project_id, std::string(from), std::string(to), project_id, lo, hi, project_id, lo, hi})) {
    DayRecord d;
    d.created_at = r.integer("created_at");
    if (const auto* t = std::get_if<std::string>(&r.at("day_text"))) d.day = *t;
    if (d.day.empty()) d.day = sitelog::local_day(d.created_at);
    if (!r.is_null("display_name")) d.created_by_name = r.text("display_name");
    d.fields.reserve(names.size());
    // Values are kept as the engine gave them; text() and flag() sort out the types when read.
    for (const auto& n : names) d.fields.push_back(r.at(n));
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<DayCount> counts_between(store::Database& db, std::int64_t project_id, std::string_view entity,
                                     std::string_view day_field, std::string_view group_field, std::string_view from,
                                     std::string_view to) {
  const auto& d = db.dialect();
  const std::string j = d.json_text("row_json", day_field), g = d.json_text("row_json", group_field);
  const std::string from_where =
      " FROM synced_records WHERE project_id = ? AND entity = " + entity_literal(entity) + " AND deleted = 0 AND ";
  // Records with their day field are counted by the database; the few without one come as
  // rows, since their local day of creation is worked out here.
  const std::string sql = "SELECT " + j + " AS day_text, " + g + " AS g, COUNT(*) AS n, NULL AS created_at" +
                          from_where + j + " >= ? AND " + j + " < ? GROUP BY " + j + ", " + g +
                          " UNION ALL SELECT NULL, " + g + ", 1, created_at" + from_where + j +
                          " IS NULL AND created_at >= ? AND created_at < ? UNION ALL SELECT NULL, " + g +
                          ", 1, created_at" + from_where + j + " = '' AND created_at >= ? AND created_at < ?";
  const std::int64_t lo = local_midnight_ms(from), hi = local_midnight_ms(to);
  // One day and group value can come back in several entries, so callers add the counts up: 12
  // records with their day set and 2 dated by creation give entries of 12, 1 and 1, together 14.
  std::vector<DayCount> out;
  for (auto& r : db.query(sql, {project_id, std::string(from), std::string(to), project_id, lo, hi, project_id, lo, hi})) {
    DayCount c;
    // A null created_at marks a row grouped by the database, which has its day in day_text;
    // otherwise the row is a single record.
    if (r.is_null("created_at")) {
      c.day = r.text("day_text");
    } else {
      c.day = sitelog::local_day(r.integer("created_at"));
    }
    c.key.fields.push_back(r.at("g"));
    c.count = r.integer("n");
    out.push_back(std::move(c));
  }
  return out;
}

json project_dashboard(store::Database& db, std::int64_t project_id, std::int64_t now_ms,
                       const std::function<bool(std::string_view)>& has) {
  const std::string today = sitelog::local_day(now_ms);
  // Windows exclude their upper end, so tomorrow is the bound that takes in the whole of today.
  const std::string tomorrow = sitelog::add_days(today, 1);
  json out = {{"date", today}};
  json charts = json::object();

  if (has("daily_report.read")) {
    auto row = db.query_one("SELECT status FROM daily_reports WHERE project_id = ? AND report_date = ?",
                            {project_id, today});
    out["daily_report"] = {{"status", row ? sitelog::report_status(row->text("status"), today, now_ms) : "missing"}};

    std::int64_t present = 0, absent = 0;
    json people = json::array();
    for (const auto& r : records_between(db, project_id, "attendance", "occurred_on", today, tomorrow,
                                         {"present", "worker_name", "role", "contractor", "shift"})) {
      // A record without a readable present field counts as present. The 14-day chart and the
      // working days in safety_kpi use the same fallback; changing one alone would make the
      // figures disagree.
      const bool here = r.flag(0, true);
      ++(here ? present : absent);
      json p = {{"worker_name", r.text(1)}, {"present", here},   {"role", r.text(2)},
                {"contractor", r.text(3)},  {"shift", r.text(4)}, {"at", iso_utc(r.created_at)}};
      if (!r.created_by_name.empty()) p["recorded_by"] = r.created_by_name;
      people.push_back(std::move(p));
    }
    std::map<std::string, std::int64_t> by_day;
    for (const auto& c : counts_between(db, project_id, "attendance", "occurred_on", "present",
                                        sitelog::add_days(today, -13), tomorrow))
      if (c.key.flag(0, true)) by_day[c.day] += c.count;
    // The times are UTC text of fixed width, so comparing them as text orders the people by when
    // they were recorded.
    std::sort(people.begin(), people.end(), [](const json& a, const json& b) { return a["at"] < b["at"]; });
    out["attendance"] = {{"present", present}, {"absent", absent}, {"people", std::move(people)}};
    json days = json::array();
    // Walks the calendar instead of the counts, so a day without attendance still gets an entry of
    // 0 and the chart has 14.
    for (int i = -13; i <= 0; ++i) {
      const std::string d = sitelog::add_days(today, i);
      days.push_back({{"date", d}, {"present", by_day.count(d) ? by_day[d] : 0}});
    }
    charts["attendance_14d"] = std::move(days);
  }

  if (has("warehouse.read")) {
    const sitelog::StockBook book(db, project_id);
    json names = json::array();
    for (std::size_t i = 0; i < book.items().size(); ++i)
      if (book.alert(i)) names.push_back(text_of(book.items()[i].data, "name"));
    // Braced elements are evaluated left to right, so the size is read before names is moved away;
    // in the opposite order the alerts would count 0.
    out["inventory"] = {{"alerts", names.size()}, {"alert_items", std::move(names)}};
  }

  if (has("approval.read")) {
    out["approvals"] = {{"pending", office::pending_approvals(db, project_id)}};
    charts["approvals_by_state"] = office::approvals_by_state(db, project_id);
  }

  if (has("schedule.read")) {
    const auto plan = schedule::load_plan(db, project_id);
    const std::int64_t day_no = *schedule::parse_day(today);
    const auto a = schedule::analyse(plan, day_no);
    json s = {{"delayed", a.delayed}};
    // Without an overall figure the section holds only the delayed value, and clients must expect
    // overall to be absent.
    if (a.overall)
      s["overall"] = {{"actual", a.overall->actual / 10.0},
                      {"planned", a.overall->planned / 10.0},
                      {"variance", a.overall->variance / 10.0}};
    out["schedule"] = std::move(s);
    charts["s_curve"] = s_curve(plan, day_no);
  }

  if (has("qc.read")) {
    // Counted by the database through the status index, one state at a time: the index
    // answers the whole condition, so no record's JSON is read (on PostgreSQL each read of
    // a field casts the record's text again).
    const std::string st = db.dialect().json_text("row_json", "status");
    auto in_state = [&](const char* state) {
      return db
          .query_one("SELECT COUNT(*) AS n FROM synced_records WHERE project_id = ? AND entity = 'ncr' AND " + st +
                         " = ? AND deleted = 0",
                     {project_id, std::string(state)})
          ->integer("n");
    };
    const std::int64_t open = in_state("open"), corrective = in_state("corrective_action");
    // A record in corrective action still counts as open in the total, while the chart keeps the
    // two apart: 3 and 2 give 5.
    out["qc"] = {{"open_ncrs", open + corrective}};
    charts["ncr_open"] = {{"open", open}, {"corrective_action", corrective}};
  }

  if (has("hse.read")) {
    // Six days back plus today makes seven. One 30-day query serves both the chart and this
    // shorter window, which is picked out by comparing days as text.
    const std::string week_from = sitelog::add_days(today, -6);
    std::int64_t events = 0, incidents = 0;
    json by_kind = {{"incident", 0}, {"near_miss", 0}, {"unsafe_condition", 0}, {"toolbox", 0}, {"ppe_inspection", 0}};
    for (const auto& c : counts_between(db, project_id, "hse_event", "occurred_on", "kind", sitelog::add_days(today, -29),
                                        tomorrow)) {
      const std::string kind = c.key.text(0);
      // Only the kinds listed above reach the chart, each present even at 0; an event of another
      // kind still counts in events_7d.
      if (by_kind.contains(kind)) by_kind[kind] = by_kind[kind].get<std::int64_t>() + c.count;
      if (c.day >= week_from) {
        events += c.count;
        if (kind == "incident") incidents += c.count;
      }
    }
    out["hse"] = {{"events_7d", events}, {"incidents_7d", incidents}};
    charts["hse_30d"] = std::move(by_kind);
  }

  if (has("meeting.read"))
    out["meetings"] = {{"open_action_items", office::open_action_items(db, project_id)},
                       {"upcoming", office::upcoming_meetings(db, project_id, now_ms)}};

  if (has("equipment.read")) {
    std::int64_t total = 0, repair = 0;
    for (const auto& r : live_rows(db, project_id, "equipment")) {
      ++total;
      if (text_of(r, "status") == "repair") ++repair;
    }
    out["equipment"] = {{"total", total}, {"in_repair", repair}};
  }

  if (has("photo.read")) out["photos"] = {{"total", count_live(db, project_id, "photo")}};

  // Charts are gathered along the way and left out altogether when no granted section added one.
  if (!charts.empty()) out["charts"] = std::move(charts);
  return out;
}

json safety_kpi(store::Database& db, std::int64_t project_id, std::string_view from, std::string_view to) {
  std::int64_t incidents = 0, near_misses = 0;
  for (const auto& r : records_between(db, project_id, "hse_event", "occurred_on", from, to, {"kind"})) {
    const std::string kind = r.text(0);
    if (kind == "incident") ++incidents;
    if (kind == "near_miss") ++near_misses;
  }

  // Sets of days, so many workers or several talks on one day count once.
  std::set<std::string> working, talks;
  for (const auto& r : records_between(db, project_id, "attendance", "occurred_on", from, to, {"present"}))
    if (r.flag(0, true)) working.insert(r.day);
  for (const auto& r : records_between(db, project_id, "tbm_log", "log_date", from, to)) talks.insert(r.day);
  // Stays null when nobody worked in the window, which tells "nothing to measure" from a rate of
  // 0.
  json tbm_rate = nullptr;
  if (!working.empty()) {
    std::size_t held = 0;
    // Only talks on working days count, which keeps the rate at 100 or less: 22 working days with
    // talks on 20 of them, plus one on a day off, give 90.9.
    for (const auto& d : working) held += talks.count(d);
    tbm_rate = one_decimal(100.0 * static_cast<double>(held) / static_cast<double>(working.size()));
  }

  // A run's result leaves "na" items out; a run of only "na" has no result.
  double sum = 0;
  std::size_t runs = 0;
  for (const auto& r : records_between(db, project_id, "checklist_run", "occurred_on", from, to, {"results"})) {
    std::int64_t ok = 0, issue = 0;
    // Both engines hand a JSON array out as its text.
    const json results = json::parse(r.text(0), nullptr, false);
    if (results.is_array())
      for (const auto& item : results) {
        const std::string st = item.is_object() ? text_of(item, "status") : std::string();
        if (st == "ok") ++ok;
        if (st == "issue") ++issue;
      }
    if (ok + issue == 0) continue;
    // Each run weighs the same whatever its length: 9 of 10 and 1 of 2 average to (90 + 50) / 2 =
    // 70, not the 83.3 of pooled items.
    sum += 100.0 * static_cast<double>(ok) / static_cast<double>(ok + issue);
    ++runs;
  }
  json inspection = runs ? json(one_decimal(sum / static_cast<double>(runs))) : json(nullptr);

  const auto config = safety::load_config(db, project_id);
  const auto rows = safety::project_scorecard(db, project_id, config, from, to);
  json ge90 = nullptr;
  if (!rows.empty()) {
    // A score of exactly 90 counts as high. With 2 such rows of 3 the share is 66.7; with no rows
    // it stays null.
    const auto high = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.final_score >= 90; });
    ge90 = one_decimal(100.0 * static_cast<double>(high) / static_cast<double>(rows.size()));
  }
  return {{"injury_incidents", incidents}, {"near_misses", near_misses}, {"tbm_rate", tbm_rate},
          {"inspection_avg", inspection},  {"score_ge90_pct", ge90}};
}

}  // namespace sv::dashboard
