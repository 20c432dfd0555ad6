/*
 * Serves a project's schedule over HTTP: its analysis, single activities, the alert setting and
 * the import of a whole plan. Each handler identifies the user and requires membership of the
 * project with a permission key before it touches schedule rows. Writes run in one transaction
 * that also makes the audit record, and the answer is built from values carried out of it. The
 * order of the rows, held in seq, is what gives the outline its meaning, so adding, deleting and
 * importing all take care to keep it.
 */
#include "schedule/routes.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "http/json_parse.hpp"
#include "projects/access.hpp"
#include "schedule/days.hpp"
#include "schedule/import.hpp"
#include "store/database.hpp"

namespace sv::schedule {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kRead = "schedule.read";
constexpr const char* kManage = "schedule.manage";
constexpr const char* kTaskNotFound = "فعالیت پیدا نشد";
// Shared by both queries whose rows go to task_of, so a column read there must also be named here.
constexpr const char* kColumns =
    "id, wbs, name, outline_level, is_summary, is_critical, baseline_start, baseline_end, weight, percent_complete, "
    "actual_start, actual_finish";

// Keeps NULL apart from 0, because a weight of 0 counts for nothing while no weight means the
// activity's days are used.
std::optional<double> opt_real(const store::Row& r, const char* col) {
  if (r.is_null(col)) return std::nullopt;
  return r.real(col);
}

PlanTask task_of(const store::Row& r) {
  PlanTask t;
  t.id = r.integer("id");
  t.wbs = r.text("wbs");
  t.name = r.text("name");
  t.outline_level = r.integer("outline_level");
  t.is_summary = r.integer("is_summary") != 0;
  t.is_critical = r.integer("is_critical") != 0;
  t.baseline_start = r.opt_text("baseline_start");
  t.baseline_end = r.opt_text("baseline_end");
  t.weight = opt_real(r, "weight");
  t.percent_complete = r.real("percent_complete");
  t.actual_start = r.opt_text("actual_start");
  t.actual_finish = r.opt_text("actual_finish");
  return t;
}

// Serves both as the answer to the client and as the audit picture of a created or deleted
// activity, so a change of shape here shows up in both.
json task_json(const PlanTask& t) {
  auto opt = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  return {{"id", std::to_string(t.id)},
          {"wbs", t.wbs.empty() ? json(nullptr) : json(t.wbs)},
          {"name", t.name},
          {"outline_level", t.outline_level},
          {"is_summary", t.is_summary},
          {"is_critical", t.is_critical},
          {"baseline_start", opt(t.baseline_start)},
          {"baseline_end", opt(t.baseline_end)},
          {"weight", t.weight ? json(*t.weight) : json(nullptr)},
          {"percent_complete", t.percent_complete},
          {"actual_start", opt(t.actual_start)},
          {"actual_finish", opt(t.actual_finish)}};
}

// Gives none alike for text that is not a number, a number out of range, an unknown id and an id
// of another project, so callers answer 404 for all of them.
std::optional<PlanTask> find_task(store::Database& db, std::int64_t project_id, const std::string& id_text) {
  std::int64_t id = 0;
  try {
    std::size_t used = 0;
    id = std::stoll(id_text, &used);
    // stoll stops at the first character that is no digit: for "12x" used is 2 while the size is
    // 3, so the id is refused instead of read as 12.
    if (used != id_text.size()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The project is part of the condition because the caller's rights were checked for that project
  // only; the id alone could reach a row of another one.
  auto row = db.query_one(std::string("SELECT ") + kColumns + " FROM schedule_tasks WHERE id = ? AND project_id = ?",
                          {id, project_id});
  if (!row) return std::nullopt;
  return task_of(*row);
}

// An absent key and null both mean no day. Anything else must be text that parse_day accepts, and
// it is returned as written, ready to be stored.
std::optional<std::string> day_field(const json& body, const char* key, const char* label) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string() || !parse_day(it->get_ref<const std::string&>()))
    throw ApiError{400, std::string("«") + label + "» باید روزی به شکل YYYY-MM-DD باشد"};
  return it->get<std::string>();
}

// Takes whole and decimal JSON numbers but refuses a number written as text. None means absent or
// null, and the caller decides whether that is allowed.
std::optional<double> number_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw ApiError{400, std::string("«") + key + "» باید عدد باشد"};
  return it->get<double>();
}

// Trimmed before it is measured, so surrounding blanks do not count towards the limit. An absent
// field comes back as an empty string.
std::string text_field(const json& body, const char* key, const char* label, std::size_t max) {
  auto v = http::optional_string(body, key);
  std::string s = v ? auth::trim(*v) : std::string();
  if (auth::utf8_length(s) > max)
    throw ApiError{400, std::string("«") + label + "» حداکثر " + std::to_string(max) + " نویسه باشد"};
  return s;
}

store::Value nullable(const std::optional<std::string>& v) { return v ? store::Value(*v) : store::Value(nullptr); }

Response analysis(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  std::int64_t as_of = local_day(ctx.clock.now_ms());
  // An empty as_of is treated like an absent one and leaves today's local day in place.
  if (auto q = req.query_value("as_of"); q && !q->empty()) {
    auto d = parse_day(*q);
    if (!d) throw ApiError{400, "«as_of» باید روزی به شکل YYYY-MM-DD باشد"};
    as_of = *d;
  }
  const auto plan = load_plan(ctx.db, m.project_id);
  // Both calls get the same vector, because the figures are matched to the rows by index.
  return http::json(analysis_json(plan, analyse(plan, as_of)));
}

Response create_task(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  const json body = http::json_object_body(req);
  const std::string name = text_field(body, "name", "نام فعالیت", 300);
  if (name.empty()) throw ApiError{400, "نام فعالیت را وارد کنید"};
  const std::string wbs = text_field(body, "wbs", "WBS", 60);
  const auto start = day_field(body, "baseline_start", "شروع مبنا");
  const auto end = day_field(body, "baseline_end", "پایان مبنا");
  // Either day may be given alone; the order matters only when both are there. ISO days compare
  // correctly as text.
  if (start && end && *end < *start) throw ApiError{400, "پایان مبنا نمی‌تواند پیش از شروع مبنا باشد"};
  const auto weight = number_field(body, "weight");
  // Zero is accepted. Written as a negated condition so that a value which fails every comparison
  // is refused too.
  if (weight && !(*weight >= 0 && std::isfinite(*weight))) throw ApiError{400, "وزن نمی‌تواند منفی باشد"};

  const std::int64_t now = ctx.clock.now_ms();
  PlanTask t;
  ctx.db.transaction([&] {
    // The new activity goes to the end of the plan: one past the highest seq, or 1 in an empty
    // project.
    const std::int64_t seq =
        ctx.db.query_one("SELECT COALESCE(MAX(seq), 0) + 1 AS n FROM schedule_tasks WHERE project_id = ?", {m.project_id})
            ->integer("n");
    // Stored as a plain leaf at outline level 1, so it lies beneath no summary and counts only in
    // the overall figures.
    auto row = ctx.db.query_one(
        "INSERT INTO schedule_tasks (project_id, seq, wbs, name, outline_level, is_summary, is_critical, "
        "baseline_start, baseline_end, weight, percent_complete, created_by, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 1, 0, 0, ?, ?, ?, 0, ?, ?, ?) RETURNING id",
        {m.project_id, seq, wbs, name, nullable(start), nullable(end),
         weight ? store::Value(*weight) : store::Value(nullptr), who.user_id, now, now});
    // Fields not set here keep the PlanTask defaults, which equal the literals in the INSERT
    // (level 1, no summary, not critical, 0 percent). Change one and the other must follow, or the
    // answer will differ from the stored row.
    t.id = row->integer("id");
    t.wbs = wbs;
    t.name = name;
    t.baseline_start = start;
    t.baseline_end = end;
    t.weight = weight;
    ctx.recorder.record({m.project_id, who.user_id, "schedule_task.create", "schedule_task", std::to_string(t.id),
                         nullptr, task_json(t)},
                        now);
  });
  return http::json(task_json(t), 201);
}

Response update_task(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  const json body = http::json_object_body(req);
  const auto pct = number_field(body, "percent_complete");
  if (!pct) throw ApiError{400, "درصد را وارد کنید"};
  if (!(*pct >= 0 && *pct <= 100)) throw ApiError{400, "درصد پیشرفت باید از ۰ تا ۱۰۰ باشد"};
  // Progress is kept to one decimal, the precision the analysis shows.
  const double value = static_cast<double>(tenths(*pct)) / 10.0;
  const std::int64_t now = ctx.clock.now_ms();
  PlanTask after;
  ctx.db.transaction([&] {
    // Read inside the transaction, so the audit record's old percentage is that of the row being
    // overwritten.
    auto t = find_task(ctx.db, m.project_id, req.param("taskId"));
    if (!t) throw ApiError{404, kTaskNotFound};
    if (t->is_summary) throw ApiError{409, "پیشرفتِ فعالیتِ خلاصه از زیرفعالیت‌هایش به دست می‌آید و دستی ثبت نمی‌شود"};
    // Copied afresh on each run of the transaction, so nothing from an earlier run remains in the
    // answer.
    after = *t;
    after.percent_complete = value;
    const std::string today = format_day(local_day(now));
    // The first progress dates the start. A start already known is kept, even if the progress
    // later goes back to 0.
    if (value > 0 && !after.actual_start) after.actual_start = today;
    // A finish day that came with an import is kept; only an empty one is filled with today.
    if (value >= 100 && !after.actual_finish) after.actual_finish = today;
    // Falling below 100 clears the finish, so reaching 100 again is dated with the new day.
    if (value < 100) after.actual_finish.reset();
    ctx.db.exec(
        "UPDATE schedule_tasks SET percent_complete = ?, actual_start = ?, actual_finish = ?, updated_at = ? WHERE id = ?",
        {value, nullable(after.actual_start), nullable(after.actual_finish), now, after.id});
    ctx.recorder.record({m.project_id, who.user_id, "schedule_task.progress", "schedule_task", std::to_string(after.id),
                         json{{"percent_complete", t->percent_complete}}, json{{"percent_complete", value}}},
                        now);
  });
  return http::json(task_json(after));
}

Response delete_task(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kManage);
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    auto t = find_task(ctx.db, m.project_id, req.param("taskId"));
    if (!t) throw ApiError{404, kTaskNotFound};
    if (t->is_summary) {
      // The rows beneath a deleted summary move up one level, so none is lost with it.
      const auto rows = ctx.db.query(
          "SELECT id, outline_level FROM schedule_tasks WHERE project_id = ? AND seq > "
          "(SELECT seq FROM schedule_tasks WHERE id = ?) ORDER BY seq",
          {m.project_id, t->id});
      for (const auto& r : rows) {
        // The first row at the summary's level or above ends its branch. Deleting a level 2
        // summary followed by levels 3, 4, 3, 2 turns the first three into 2, 3, 2 and leaves the
        // last alone.
        if (r.integer("outline_level") <= t->outline_level) break;
        ctx.db.exec("UPDATE schedule_tasks SET outline_level = outline_level - 1, updated_at = ? WHERE id = ?",
                    {now, r.integer("id")});
      }
    }
    ctx.db.exec("DELETE FROM schedule_alerts WHERE task_id = ?", {t->id});
    ctx.db.exec("DELETE FROM schedule_tasks WHERE id = ?", {t->id});
    ctx.recorder.record(
        {m.project_id, who.user_id, "schedule_task.delete", "schedule_task", std::to_string(t->id), task_json(*t), nullptr},
        now);
  });
  return http::json(json::object());
}

// Without a stored row the default is reported and is_default is true. The alert query falls back
// to the same constant, so the page and the alerts agree. A stored value equal to the default
// still counts as set.
json settings_json(store::Database& db, std::int64_t project_id) {
  auto row = db.query_one("SELECT alert_lead_days FROM schedule_settings WHERE project_id = ?", {project_id});
  return {{"alert_lead_days", row ? row->integer("alert_lead_days") : kDefaultAlertLeadDays}, {"is_default", !row}};
}

Response get_settings(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  return http::json(settings_json(ctx.db, m.project_id));
}

Response put_settings(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kManage);
  const json body = http::json_object_body(req);
  auto it = body.find("alert_lead_days");
  if (it == body.end() || it->is_null()) throw ApiError{400, "تعداد روز را وارد کنید"};
  // The upper limit matches kMaxLeadDays in alerts.cpp; raising it here alone would have no
  // effect, since the alert query looks no further ahead. A lead of 0 alerts on the end day
  // itself. Decimals such as 7.0 are refused.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 30)
    throw ApiError{400, "تعداد روز باید عددی درست از ۰ تا ۳۰ باشد"};
  const std::int64_t days = it->get<std::int64_t>();
  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    // Read before the write, so the audit record can show the old value beside the new one.
    const json before = settings_json(ctx.db, m.project_id);
    ctx.db.exec(
        "INSERT INTO schedule_settings (project_id, alert_lead_days, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT (project_id) DO UPDATE SET alert_lead_days = excluded.alert_lead_days, updated_at = excluded.updated_at",
        {m.project_id, days, now});
    // Read back after the write, so the answer and the audit record show what is stored, with
    // is_default now false.
    answer = settings_json(ctx.db, m.project_id);
    ctx.recorder.record({m.project_id, who.user_id, "schedule.settings", "schedule", std::to_string(m.project_id),
                         before, answer},
                        now);
  });
  return http::json(answer);
}

Response import_plan(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kManage);
  // A UTF-16 file that the page decoded as UTF-8 arrives full of NULs.
  if (http::has_nul_escape(req.body))
    throw ApiError{400, "متن فایل UTF-8 نیست (شاید UTF-16 ذخیره شده است)؛ آن را با کدگذاری UTF-8 ذخیره و دوباره وارد کنید"};
  const json body = http::json_object_body(req);
  auto it = body.find("xml");
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw ApiError{400, "متن فایل (xml) فرستاده نشده است"};
  ImportedPlan plan;
  try {
    // Parsed before the transaction starts, so a refused file leaves the existing plan untouched.
    plan = parse_project_xml(it->get_ref<const std::string&>());
  } catch (const ImportError& e) {
    // ImportError does not derive from std::exception, so it is caught by its own type and its
    // message passed on as a 400.
    throw ApiError{400, e.message};
  }
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    // Counted inside: the engine may run the transaction again after a collision.
    std::size_t summaries = 0, critical = 0, without_baseline = 0;
    // Counted before the rows are deleted; the audit record keeps this number as the size of the
    // plan replaced.
    const std::int64_t replaced =
        ctx.db.query_one("SELECT COUNT(*) AS n FROM schedule_tasks WHERE project_id = ?", {m.project_id})->integer("n");
    // Must come before the next statement, because it finds the alerts through the activities
    // about to go. The imported rows can then raise alerts of their own.
    ctx.db.exec("DELETE FROM schedule_alerts WHERE task_id IN (SELECT id FROM schedule_tasks WHERE project_id = ?)",
                {m.project_id});
    // An import replaces the whole plan, including activities added by hand and progress entered
    // since the last import.
    ctx.db.exec("DELETE FROM schedule_tasks WHERE project_id = ?", {m.project_id});
    // Restarts at 0 on each run of the transaction, so the rows are numbered from 1 in file order,
    // which keeps children after their summary.
    std::int64_t seq = 0;
    for (const auto& t : plan.tasks) {
      summaries += t.is_summary;
      critical += t.is_critical;
      without_baseline += !t.had_baseline;
      ctx.db.exec(
          "INSERT INTO schedule_tasks (project_id, seq, uid, wbs, name, outline_level, is_summary, is_critical, "
          "baseline_start, baseline_end, start_day, finish_day, duration, percent_complete, actual_start, actual_finish, "
          "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {m.project_id, ++seq, t.uid, t.wbs, t.name, t.outline_level, std::int64_t{t.is_summary},
           std::int64_t{t.is_critical}, nullable(t.baseline_start), nullable(t.baseline_end), nullable(t.start),
           nullable(t.finish), t.duration, t.percent_complete, nullable(t.actual_start), nullable(t.actual_finish),
           who.user_id, now, now});
    }
    // Records counts rather than the rows themselves, so the replaced plan cannot be rebuilt from
    // this entry.
    ctx.recorder.record({m.project_id, who.user_id, "schedule.import", "schedule", std::to_string(m.project_id),
                         json{{"tasks", replaced}},
                         json{{"imported", plan.tasks.size()},
                              {"summaries", summaries},
                              {"critical", critical},
                              {"without_baseline", without_baseline},
                              {"links", plan.links}}},
                        now);
  });
  return http::json({{"imported", plan.tasks.size()}});
}

}  // namespace

// Ordered by seq because analyse takes the rows following a summary as its contents; id settles
// ties, so the order is the same on every call.
std::vector<PlanTask> load_plan(store::Database& db, std::int64_t project_id) {
  std::vector<PlanTask> plan;
  for (const auto& r : db.query(std::string("SELECT ") + kColumns +
                                    " FROM schedule_tasks WHERE project_id = ? ORDER BY seq, id",
                                {project_id}))
    plan.push_back(task_of(r));
  return plan;
}

void register_routes(http::Router& router, AppContext& ctx) {
  // The registered handlers keep this pointer, so ctx must outlive the router.
  AppContext* c = &ctx;
  // Prefixes each path with the project's schedule address and wraps the plain function so that it
  // receives the context. Every path thus carries projectId, which all handlers read.
  auto add = [&](const char* method, const char* path, Response (*fn)(AppContext&, const Request&),
                 http::RouteOptions options = {}) {
    router.add(method, std::string("/api/v1/projects/{projectId}/schedule") + path,
               [c, fn](const Request& req) { return fn(*c, req); }, options);
  };
  add("GET", "/analysis", analysis);
  add("POST", "/tasks", create_task);
  add("PATCH", "/tasks/{taskId}", update_task);
  add("DELETE", "/tasks/{taskId}", delete_task);
  add("GET", "/settings", get_settings);
  add("PUT", "/settings", put_settings);
  // The whole file arrives inside one JSON body, so this route sets its own limit: 16 << 20 is
  // 16,777,216. The other routes keep the default options.
  add("POST", "/import-msproject", import_plan, {.body_limit = 16u << 20, .heavy = true});
}

}  // namespace sv::schedule
