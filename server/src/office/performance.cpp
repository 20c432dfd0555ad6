/*
 * Scores a project's active members over a range of days and serves the scores and their settings.
 * The range goes to read_month, which turns tasks, tickets and letters into per-user tallies of
 * hits out of a count and gathers plain activity counts beside them. rows_json joins both with the
 * member list, and score_row weighs the tallies by the project's config; the activity counts are
 * shown but do not enter the score. Tallies and weights are matched by position in
 * performance_components, so that order must hold throughout. Settings start from the defaults,
 * and stored or sent JSON is laid over them by apply_performance_config.
 */
#include "office/performance.hpp"

#include <cmath>
#include <map>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "dashboard/figures.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "projects/roles.hpp"
#include "sitelog/daily_report.hpp"
#include "store/database.hpp"
#include "sync/validators.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kBadRange = "«from» و «to» باید روزی به شکل YYYY-MM-DD باشند";
constexpr const char* kBadBody = "بدنهٔ درخواست باید یک شیء JSON باشد";

// For example, 82.1875 becomes 821.875, rounds to 822 and gives 82.2.
double one_decimal(double x) { return std::round(x * 10) / 10; }

// The month's records of the project, per user.
struct Month {
  // Each vector has one slot per performance component, in that list's order. Users without a
  // tallied record have no entry.
  std::map<std::int64_t, std::vector<Tally>> tallies;
  // The inner keys are the names counts_json looks up; a name missing from its list never reaches
  // the answer.
  std::map<std::int64_t, std::map<std::string, std::int64_t>> counts;
};

Month read_month(store::Database& db, std::int64_t project_id, const std::string& from_day, const std::string& to_day,
                 const std::string& today) {
  // Due dates are day texts while the other times are milliseconds, so the range is kept in both
  // forms. Both are half-open: with from 2024-05-01 and to 2024-06-01, 31 May is in and 1 June is
  // out.
  const std::int64_t from_ms = dashboard::local_midnight_ms(from_day), to_ms = dashboard::local_midnight_ms(to_day);
  Month m;
  const std::size_t n = performance_components().size();
  // Creates the user's slots on first use, all of them at once, so that score_row sees zeros for
  // components without records. The index must be the component's position: 0 tasks done, 1 on
  // time, 2 tickets, 3 letters.
  auto tally = [&](std::int64_t user, std::size_t i) -> Tally& {
    auto& v = m.tallies[user];
    if (v.size() < n) v.resize(n);
    return v[i];
  };
  // Tasks: those due in the month (without a due day, created in it), and those done in
  // the month with a due day, on time when done by its local day.
  for (const auto& r : db.query(
           "SELECT assignee_user_id AS u, status, due_date, created_at, done_at FROM tasks WHERE project_id = ? AND "
           "assignee_user_id IS NOT NULL AND ((due_date >= ? AND due_date < ?) OR (due_date IS NULL AND "
           "created_at >= ? AND created_at < ?) OR (done_at >= ? AND done_at < ?))",
           {project_id, from_day, to_day, from_ms, to_ms, from_ms, to_ms})) {
    const std::int64_t user = r.integer("u");
    const bool done = r.text("status") == "done";
    const auto due = r.opt_text("due_date");
    // Tested again because the query also returns tasks that were merely done in the range. A task
    // due in April and done in May must not count as May's assigned work. ISO days compare
    // correctly as text.
    const bool in_month = due ? (*due >= from_day && *due < to_day)
                              : (r.integer("created_at") >= from_ms && r.integer("created_at") < to_ms);
    if (in_month) {
      Tally& t = tally(user, 0);
      ++t.count;
      if (done) ++t.hits;
      ++m.counts[user]["tasks_assigned"];
      if (done) ++m.counts[user]["tasks_done"];
    }
    const auto done_at = r.opt_integer("done_at");
    // Independent of the test above, so one task can fill both slots. The due day itself may lie
    // outside the range; what matters is when the task was done.
    if (done && due && done_at && *done_at >= from_ms && *done_at < to_ms) {
      Tally& t = tally(user, 1);
      ++t.count;
      // Compares days, not moments: a task finished at any hour of its due day is on time.
      if (sitelog::local_day(*done_at) <= *due) ++t.hits;
    }
  }
  // Measured against today and not the requested range, so it is the same for any month. A task
  // due today is not yet overdue, and one without a due date never matches.
  for (const auto& r : db.query("SELECT assignee_user_id AS u, COUNT(*) AS n FROM tasks WHERE project_id = ? AND "
                                "assignee_user_id IS NOT NULL AND status = 'open' AND due_date < ? "
                                "GROUP BY assignee_user_id",
                                {project_id, today}))
    m.counts[r.integer("u")]["tasks_overdue_now"] = r.integer("n");

  // Tickets count in the range they were created in, and a hit is one now resolved or closed,
  // whenever that happened. Grouping gives one row per user, so the slot can be assigned whole.
  for (const auto& r : db.query(
           "SELECT assignee_user_id AS u, COUNT(*) AS n, "
           "CAST(SUM(CASE WHEN status IN ('resolved', 'closed') THEN 1 ELSE 0 END) AS BIGINT) AS hits FROM tickets "
           "WHERE project_id = ? AND assignee_user_id IS NOT NULL AND created_at >= ? AND created_at < ? "
           "GROUP BY assignee_user_id",
           {project_id, from_ms, to_ms}))
    tally(r.integer("u"), 2) = {r.integer("n"), r.integer("hits")};
  // Counts letters received, by the day they were sent. Reading one later still makes it a hit for
  // the month of sending.
  for (const auto& r : db.query(
           "SELECT lr.user_id AS u, COUNT(*) AS n, "
           "CAST(SUM(CASE WHEN lr.read_at IS NULL THEN 0 ELSE 1 END) AS BIGINT) AS hits FROM letter_recipients lr "
           "JOIN letters l ON l.id = lr.letter_id WHERE l.project_id = ? AND l.status = 'sent' AND l.sent_at >= ? "
           "AND l.sent_at < ? GROUP BY lr.user_id",
           {project_id, from_ms, to_ms}))
    tally(r.integer("u"), 3) = {r.integer("n"), r.integer("hits")};

  for (const auto& r : db.query("SELECT created_by AS u, COUNT(*) AS n FROM tickets WHERE project_id = ? AND "
                                "created_at >= ? AND created_at < ? GROUP BY created_by",
                                {project_id, from_ms, to_ms}))
    m.counts[r.integer("u")]["tickets_created"] = r.integer("n");
  for (const auto& r : db.query("SELECT created_by AS u, COUNT(*) AS n FROM letters WHERE project_id = ? AND "
                                "status = 'sent' AND sent_at >= ? AND sent_at < ? GROUP BY created_by",
                                {project_id, from_ms, to_ms}))
    m.counts[r.integer("u")]["letters_sent"] = r.integer("n");
  for (const auto& r : db.query("SELECT approved_by AS u, COUNT(*) AS n FROM daily_reports WHERE project_id = ? AND "
                                "approved_by IS NOT NULL AND approved_at >= ? AND approved_at < ? GROUP BY approved_by",
                                {project_id, from_ms, to_ms}))
    m.counts[r.integer("u")]["reports_approved"] = r.integer("n");
  // Maps stored entity names to the count names in the answer. The query's IN list must name only
  // keys found here, since at() throws on any other.
  static const std::map<std::string, std::string> kSynced = {
      {"ncr", "ncrs"}, {"hse_event", "hse_events"}, {"checklist_run", "checklists"}, {"photo", "photos"}};
  for (const auto& r : db.query(
           "SELECT entity, created_by AS u, COUNT(*) AS n FROM synced_records WHERE project_id = ? AND deleted = 0 "
           "AND entity IN ('ncr', 'hse_event', 'checklist_run', 'photo') AND created_by IS NOT NULL "
           "AND created_at >= ? AND created_at < ? GROUP BY entity, created_by",
           {project_id, from_ms, to_ms}))
    m.counts[r.integer("u")][kSynced.at(r.text("entity"))] = r.integer("n");
  return m;
}

// Writes the fixed list of names with 0 for whatever is missing, so rows have the same keys even
// for a user with no records, where c is null.
json counts_json(const std::map<std::string, std::int64_t>* c) {
  json out = json::object();
  for (const char* k : {"tasks_assigned", "tasks_done", "tasks_overdue_now", "tickets_created", "ncrs", "hse_events", "checklists", "letters_sent", "photos",
                        "reports_approved"}) {
    std::int64_t v = 0;
    if (c)
      if (auto it = c->find(k); it != c->end()) v = it->second;
    out[k] = v;
  }
  return out;
}

struct Range {
  std::string from, to;
};

// Both days are required. to is the first day after the range, so June is 2024-06-01 to
// 2024-07-01; equal days pass the check and give an empty range.
Range month_range(const Request& req) {
  const auto from = req.query_value("from");
  const auto to = req.query_value("to");
  if (!from || !to || !sync::is_iso_day(*from) || !sync::is_iso_day(*to) || *to < *from)
    throw ApiError{400, kBadRange};
  return {*from, *to};
}

// only limits the result to one user; without it, all active members are listed.
json rows_json(AppContext& ctx, std::int64_t project_id, const Range& range, std::optional<std::int64_t> only) {
  const PerformanceConfig config = load_performance_config(ctx.db, project_id);
  const Month month = read_month(ctx.db, project_id, range.from, range.to, sitelog::local_day(ctx.clock.now_ms()));
  Names names(ctx.db, project_id);
  json rows = json::array();
  // The member list drives the rows: a member with no records still gets one, while records of
  // someone no longer active are left out.
  for (const auto& r : ctx.db.query(
           "SELECT user_id, role_key FROM project_members WHERE project_id = ? AND status = 'active' ORDER BY id",
           {project_id})) {
    const std::int64_t user = r.integer("user_id");
    if (only && *only != user) continue;
    // Zero tallies stand in for a user without records, which score_row reports as no_data.
    std::vector<Tally> tallies(performance_components().size());
    if (auto it = month.tallies.find(user); it != month.tallies.end()) tallies = it->second;
    const ScoreResult s = score_row(tallies, config);
    json row = {{"user_id", std::to_string(user)},
                {"name", names.of(user)},
                {"score", s.score ? json(*s.score) : json(nullptr)},
                {"breakdown", s.breakdown}};
    // role_title is left out when the role key finds no role, rather than sent as null.
    if (auto role = projects::project_role(ctx.db, project_id, r.text("role_key")); role && role->role)
      row["role_title"] = std::string(role->role->title);
    if (!s.reason.empty()) row["reason"] = s.reason;
    auto c = month.counts.find(user);
    row["counts"] = counts_json(c == month.counts.end() ? nullptr : &c->second);
    rows.push_back(std::move(row));
  }
  return {{"rows", std::move(rows)}};
}

// Callers that need no particular permission leave key empty.
projects::Membership member(AppContext& ctx, const Request& req, auth::CurrentUser& who, std::string_view key = {}) {
  who = auth::require_user(req, ctx);
  return projects::require_member(ctx, who, req.param("projectId"), key);
}

}  // namespace

// The order is a contract: read_month fills tallies by these positions and configs hold weights by
// them. A new entry also needs its own tally there, or it never has a value. The weights need not
// add up to 100, because score_row divides by the weights that counted.
const std::vector<ComponentSpec>& performance_components() {
  static const std::vector<ComponentSpec> all = {
      {"tasks_done", "انجام تسک‌ها", "w_tasks_done", 40},
      {"tasks_on_time", "تسک‌های به‌موقع", "w_tasks_on_time", 25},
      {"tickets", "رسیدگی به تیکت‌ها", "w_tickets", 20},
      {"letters", "خواندن نامه‌ها", "w_letters", 15},
  };
  return all;
}

// Gives one weight per component, which to_json and score_row rely on when they index weights
// without a bounds check.
PerformanceConfig default_performance_config() {
  PerformanceConfig c;
  for (const auto& s : performance_components()) c.weights.push_back(s.default_weight);
  return c;
}

// Weights go out as flat fields named by weight_field, the same names apply_performance_config
// accepts, so a client can send the object back after editing it.
json to_json(const PerformanceConfig& c) {
  json comps = json::array();
  json out = json::object();
  const auto& specs = performance_components();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    comps.push_back({{"key", specs[i].key}, {"title", specs[i].title}, {"weight_field", specs[i].weight_field}});
    out[specs[i].weight_field] = c.weights[i];
  }
  out["components"] = std::move(comps);
  out["min_events"] = c.min_events;
  return out;
}

// Returns an error message, or nothing on success. Changes are made on a copy, so one bad field
// leaves c untouched. Fields not sent keep their current value, and unknown ones are refused.
std::optional<std::string> apply_performance_config(const json& body, PerformanceConfig& c) {
  if (!body.is_object()) return std::string(kBadBody);
  PerformanceConfig next = c;
  const auto& specs = performance_components();
  for (const auto& [key, value] : body.items()) {
    std::int64_t* slot = nullptr;
    if (key == "min_events") slot = &next.min_events;
    for (std::size_t i = 0; i < specs.size(); ++i)
      if (key == specs[i].weight_field) slot = &next.weights[i];
    if (key == "components") continue;  // sent back as received; not ours to change
    if (!slot) return "فیلد «" + key + "» شناخته نیست";
    // Accepts a float with no fraction: 40.0 is stored as 40, while 40.5 is refused. The finite
    // check comes before floor, as infinity would equal its own floor.
    const bool whole = value.is_number_integer() ||
                       (value.is_number_float() && std::isfinite(value.get<double>()) &&
                        value.get<double>() == std::floor(value.get<double>()));
    if (!whole || value.get<double>() < 0 || value.get<double>() > 100)
      return "«" + key + "» باید عدد صحیحی از ۰ تا ۱۰۰ باشد";
    *slot = static_cast<std::int64_t>(value.get<double>());
  }
  c = next;
  return std::nullopt;
}

// Averages the components that have data, by weight. With default weights, 8 of 10 tasks done
// (80), 3 of 4 on time (75), no tickets and 5 of 5 letters (100) give (3200 + 1875 + 1500) / 80 =
// 82.1875, so 82.2. Tickets drop out instead of counting as zero.
ScoreResult score_row(const std::vector<Tally>& tallies, const PerformanceConfig& c) {
  ScoreResult out;
  out.breakdown = json::array();
  const auto& specs = performance_components();
  double weighted = 0;
  std::int64_t weights = 0, items = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Tally t = i < tallies.size() ? tallies[i] : Tally{};
    const std::int64_t w = c.weights[i];
    std::optional<double> value;
    // Stays empty when the count is 0, which avoids a division by zero and keeps "nothing to
    // measure" apart from a true 0.
    if (t.count > 0) value = 100.0 * static_cast<double>(t.hits) / static_cast<double>(t.count);
    const bool counted = w > 0 && value.has_value();
    if (counted) {
      weighted += static_cast<double>(w) * *value;
      weights += w;
      // Adds up events over components, so a task present in both task slots counts twice towards
      // min_events.
      items += t.count;
    }
    out.breakdown.push_back({{"key", specs[i].key},
                             {"title", specs[i].title},
                             {"value", value ? json(one_decimal(*value)) : json(nullptr)},
                             {"count", t.count},
                             {"weight", w},
                             {"counted", counted}});
  }
  // No score is given without data or with too few events; the reason says which. Checking the
  // weights first also protects the division below.
  if (weights == 0)
    out.reason = "no_data";
  else if (items < c.min_events)
    out.reason = "too_few";
  else
    out.score = one_decimal(weighted / static_cast<double>(weights));
  return out;
}

// Defaults come first, so a field missing from the stored JSON keeps its default. Text that does
// not parse yields a value that is not an object, which is refused, and the defaults stand.
PerformanceConfig load_performance_config(store::Database& db, std::int64_t project_id) {
  PerformanceConfig c = default_performance_config();
  if (auto row = db.query_one("SELECT config_json FROM performance_configs WHERE project_id = ?", {project_id}))
    apply_performance_config(json::parse(row->text("config_json"), nullptr, false), c);
  return c;
}

void register_performance_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/performance";
  router.add("GET", base, [c](const Request& req) {
    auth::CurrentUser who;
    const auto m = member(*c, req, who, "performance.read");
    return http::json(rows_json(*c, m.project_id, month_range(req), std::nullopt));
  });
  // Uses the same calculation as the full list, narrowed to the caller's own row.
  router.add("GET", base + "/me", [c](const Request& req) {
    auth::CurrentUser who;
    const auto m = member(*c, req, who);
    return http::json(rows_json(*c, m.project_id, month_range(req), who.user_id));
  });
  router.add("GET", base + "/config", [c](const Request& req) {
    auth::CurrentUser who;
    const auto m = member(*c, req, who);
    return http::json(to_json(load_performance_config(c->db, m.project_id)));
  });
  router.add("PUT", base + "/config", [c](const Request& req) {
    auth::CurrentUser who;
    const auto m = member(*c, req, who, "performance.manage");
    // Parsing does not throw here; a malformed body fails the object check in
    // apply_performance_config and becomes a 400.
    const json body = json::parse(req.body, nullptr, false);
    const std::int64_t now = c->clock.now_ms();
    PerformanceConfig saved;
    c->db.transaction([&] {
      // Loaded inside the transaction, so that the change is laid over the settings it replaces
      // and the audit record shows those as the old state.
      PerformanceConfig before = load_performance_config(c->db, m.project_id);
      PerformanceConfig next = before;
      if (auto e = apply_performance_config(body, next)) throw ApiError{400, *e};
      json stored = to_json(next);
      // The component list comes from the code and is not a setting, so it is neither stored nor
      // recorded.
      stored.erase("components");
      c->db.exec(
          "INSERT INTO performance_configs (project_id, config_json, updated_at) VALUES (?, ?, ?) "
          "ON CONFLICT (project_id) DO UPDATE SET config_json = excluded.config_json, updated_at = excluded.updated_at",
          {m.project_id, stored.dump(), now});
      json old = to_json(before);
      old.erase("components");
      c->recorder.record({m.project_id, who.user_id, "performance_config.update", "performance_config",
                          std::to_string(m.project_id), std::move(old), stored},
                         now);
      saved = next;
    });
    return http::json(to_json(saved));
  });
}

}  // namespace sv::office
