/*
 * Serves the project's quality and safety endpoints. Each handler first resolves the signed-in
 * user and their membership under a permission key, then works only with that membership's project
 * id. HSE events, NCRs, checklist runs, custom templates, PPE issues and toolbox talks are synced
 * records and share the generic list, create and update, with small hooks for what differs. The
 * score's rates and events have tables and handlers of their own. A write and its activity-log
 * entry go in one transaction, whose body may run again, so it must set its results afresh on each
 * run.
 */
#include "safety/routes.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "projects/access.hpp"
#include "safety/checklist_library.hpp"
#include "safety/ncr.hpp"
#include "safety/score.hpp"
#include "sitelog/daily_report.hpp"
#include "store/database.hpp"
#include "sync/entities.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"

namespace sv::safety {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kBadId = "شناسهٔ مورد نامعتبر است";
constexpr const char* kTakenId = "این شناسه به مورد دیگری تعلق دارد";
constexpr const char* kBadKind = "نوع رویداد نامعتبر است";
constexpr const char* kBadReturned = "مقدار «returned» باید true یا false باشد";
constexpr const char* kBadRange = "«from» و «to» باید روزی به شکل YYYY-MM-DD باشند";

struct Caller {
  auth::CurrentUser who;
  projects::Membership m;
};

// The user is established first, then their membership of the path's project under key. Both
// helpers' results travel together, so later steps take the project and user ids from here and not
// from the body.
Caller caller(AppContext& ctx, const Request& req, std::string_view key) {
  auth::CurrentUser who = auth::require_user(req, ctx);
  projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), key);
  return {std::move(who), std::move(m)};
}

// The lookup's result is dereferenced at once, so entity must be a registered name; the routes
// pass fixed literals.
std::string_view read_key(std::string_view entity) { return sync::find_entity(entity)->read_key; }
// checklist_template is written over REST only; its area's read key admits writes.
std::string_view write_key(std::string_view entity) {
  const auto key = sync::find_entity(entity)->write_key;
  return key.empty() ? read_key(entity) : key;
}

// The record's id: the device's when the body names one, else a new one.
std::string create_id(json& body) {
  auto it = body.find("id");
  if (it == body.end() || it->is_null()) return sync::new_record_id();
  if (!it->is_string() || !sync::is_uuid(it->get_ref<const std::string&>())) throw ApiError{400, kBadId};
  std::string id = it->get<std::string>();
  // The id goes to the writer as its own argument, so it is taken out of the fields to be stored.
  body.erase(it);
  return id;
}

// Maps an outcome that the caller did not handle itself: Gone and Taken become 409, Invalid
// becomes 400. Any other outcome answers the record if the result carries one, else 409. It may
// therefore return normally as well as throw.
Response write_failure(const sync::WriteResult& r) {
  switch (r.outcome) {
    case sync::Outcome::Gone:
    case sync::Outcome::Taken:
      throw ApiError{409, r.message};
    case sync::Outcome::Invalid:
      throw ApiError{400, r.message};
    default:
      if (r.record) return http::json(sync::row_json(*r.record));
      throw ApiError{409, kBadId};
  }
}

// Needs r.record to be set, so it is called only after a Created or Updated outcome, and inside
// the transaction that made the write, so that entry and record are kept or undone together.
void record_write(AppContext& ctx, const Caller& c, std::int64_t now, const std::string& entity,
                  const sync::WriteResult& r) {
  const sync::Record& rec = *r.record;
  const json* before = r.before ? &r.before->data : nullptr;
  // An NCR takes the same path as the sync push, so its action can name the new status; other
  // entities get a plain suffix, as in "checklist_run.create".
  if (entity == "ncr") {
    record_ncr_write(ctx.recorder, c.m.project_id, c.who.user_id, now, rec.id, before, rec.data);
    return;
  }
  // A create logs the whole record as new values; an update replaces both sides with just the
  // fields that differ.
  audit::Entry e{c.m.project_id, c.who.user_id, entity + (before ? ".update" : ".create"), entity, rec.id, nullptr,
                 rec.data};
  if (before) std::tie(e.old_values, e.new_values) = changed_fields(*before, rec.data);
  ctx.recorder.record(e, now);
}

// POST of a synced record; a repeat of a create whose answer was lost answers the record it made.
Response create(AppContext& ctx, const Request& req, const std::string& entity,
                const std::function<void(json&)>& prepare = {}) {
  const Caller c = caller(ctx, req, write_key(entity));
  json body = http::json_object_body(req);
  const std::string id = create_id(body);
  // Runs once, before the transaction, so a hook sees the body without its id and a second run of
  // the transaction does not apply it twice.
  if (prepare) prepare(body);
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<sync::Record> repeat;
  sync::WriteResult r;
  ctx.db.transaction([&] {
    // Looks in the caller's project only. A hit ends the work: the stored record is answered as it
    // is, the new body is ignored and no second log entry is made.
    repeat = sync::get_record(ctx.db, c.m.project_id, entity, id);
    if (repeat) return;
    // a copy: PostgreSQL may run this body again after a collision
    r = sync::RecordWriter(ctx.db, c.m.project_id, c.who.user_id, now).upsert(entity, id, body);
    if (r.outcome == sync::Outcome::Created) record_write(ctx, c, now, entity, r);
  });
  // The repeat is tested first because r then still holds its default value.
  if (repeat) return http::json(sync::row_json(*repeat));
  if (r.outcome == sync::Outcome::Created) return http::json(sync::row_json(*r.record), 201);
  return write_failure(r);
}

// PATCH of a synced record: the given fields merged over the stored ones.
Response update(AppContext& ctx, const Request& req, const std::string& entity, const char* param,
                const char* not_found, const std::function<void(json&, std::int64_t)>& prepare = {}) {
  const Caller c = caller(ctx, req, write_key(entity));
  json body = http::json_object_body(req);
  // The path names the record; an id in the body must not reach the stored fields.
  body.erase("id");
  const std::string id = req.param(param);
  const std::int64_t now = ctx.clock.now_ms();
  if (prepare) prepare(body, now);
  bool found = false;
  sync::WriteResult r;
  ctx.db.transaction([&] {
    // Checked in the same transaction as the upsert, which could otherwise create a record under
    // an unknown id. The 404 is thrown after the transaction ends.
    found = sync::get_record(ctx.db, c.m.project_id, entity, id).has_value();
    if (!found) return;
    // a copy: PostgreSQL may run this body again after a collision
    r = sync::RecordWriter(ctx.db, c.m.project_id, c.who.user_id, now).upsert(entity, id, body);
    if (r.outcome == sync::Outcome::Updated) record_write(ctx, c, now, entity, r);
  });
  if (!found) throw ApiError{404, not_found};
  // Unchanged is a success too: the stored record is answered, but no log entry was written for
  // it.
  if (r.outcome == sync::Outcome::Updated || r.outcome == sync::Outcome::Unchanged)
    return http::json(sync::row_json(*r.record));
  return write_failure(r);
}

// A missing key and a value that is not text both read as empty, so filters and sorting need no
// checks of their own.
std::string text_of(const json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The newest first by the record's own day (its creation day when it has none).
Response list(AppContext& ctx, const Request& req, const std::string& entity, const char* day_key,
              const std::function<bool(const sync::Record&)>& keep = {}) {
  const Caller c = caller(ctx, req, read_key(entity));
  auto records = sync::list_records(ctx.db, c.m.project_id, entity);
  // Pairs each day with a pointer into records, which must therefore stay unmodified until the
  // output is built.
  std::vector<std::pair<std::string, const sync::Record*>> sorted;
  for (const auto& rec : records) {
    if (keep && !keep(rec)) continue;
    std::string day = day_key ? text_of(rec.data, day_key) : std::string();
    // Used when day_key is null, as for NCRs, and when the record's own day is missing or empty.
    if (day.empty()) day = sitelog::local_day(rec.created_at);
    sorted.emplace_back(std::move(day), &rec);
  }
  // list_records gives the newest first; a stable sort keeps that within a day
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json out = json::array();
  for (const auto& [day, rec] : sorted) out.push_back(sync::row_json(*rec));
  return http::json(out);
}

// ---------------------------------------------------------------- checklist templates

json builtin_json(const BuiltinTemplate& t) {
  json items = json::array();
  for (auto item : t.items) items.push_back(std::string(item));
  return {{"id", std::string(t.id)},
          {"name", std::string(t.name)},
          {"category", std::string(t.category)},
          {"source", "builtin"},
          {"items", std::move(items)}};
}

// Built-in templates come first in their table order, without the retired ones, followed by the
// project's own.
Response list_templates(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, read_key("checklist_template"));
  json out = json::array();
  for (const auto& t : builtin_templates())
    if (!t.retired) out.push_back(builtin_json(t));
  auto custom = sync::list_records(ctx.db, c.m.project_id, "checklist_template");
  std::reverse(custom.begin(), custom.end());  // in the order they were made
  for (const auto& rec : custom) out.push_back(sync::row_json(rec));
  return http::json(out);
}

// ---------------------------------------------------------------- safety score

Response get_config(AppContext& ctx, const Request& req) {
  // Reading the rates takes hse.read, while changing them takes project.manage.
  const Caller c = caller(ctx, req, "hse.read");
  return http::json(to_json(load_config(ctx.db, c.m.project_id)));
}

// Despite being a PUT, it merges: rates left out of the body keep their current values. Sending
// only {"penalty_l1": 8} changes that one rate and stores the full set.
Response put_config(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, "project.manage");
  const json body = http::json_object_body(req);
  const std::int64_t now = ctx.clock.now_ms();
  SafetyConfig after;
  ctx.db.transaction([&] {
    const SafetyConfig before = load_config(ctx.db, c.m.project_id);
    // Each run starts again from the rates just read, so a second run does not build on the first
    // one's result.
    after = before;
    // A refused body throws before the insert, so neither the rates nor the log are touched.
    if (auto e = apply_rates(body, after)) throw ApiError{400, *e};
    ctx.db.exec(
        "INSERT INTO safety_configs (project_id, rates_json, updated_at, updated_by) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (project_id) DO UPDATE SET rates_json = excluded.rates_json, updated_at = excluded.updated_at, "
        "updated_by = excluded.updated_by",
        {c.m.project_id, to_json(after).dump(), now, c.who.user_id});
    // Logs both full sets of rates, even when the body changed nothing.
    ctx.recorder.record({c.m.project_id, c.who.user_id, "safety_config.update", "safety_config",
                         std::to_string(c.m.project_id), to_json(before), to_json(after)},
                        now);
  });
  return http::json(to_json(after));
}

// Answers occurred_on as null when the caller gave no date; the day used for ordering and scoring
// is kept separately in event_day and is not sent.
json event_json(const store::Row& r) {
  return {{"id", r.text("id")},
          {"worker_name", r.text("worker_name")},
          {"worker_code", r.text("worker_code")},
          {"team", r.text("team")},
          {"event_type", r.text("event_type")},
          {"points", r.integer("points")},
          {"occurred_on", r.is_null("occurred_on") ? json(nullptr) : json(r.text("occurred_on"))},
          {"description", r.text("description")},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

// Shared by the queries whose rows go to event_json, which reads columns by name. project_id is
// here for the ownership check in create_event.
constexpr const char* kEventColumns =
    "id, project_id, worker_name, worker_code, team, event_type, points, occurred_on, event_day, description, created_at";

// Orders by event_day, so an event recorded late stands at the day it happened; the id settles
// equal times and keeps the order steady between calls.
Response list_events(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, "hse.read");
  json out = json::array();
  for (const auto& r : ctx.db.query(std::string("SELECT ") + kEventColumns +
                                        " FROM safety_events WHERE project_id = ? ORDER BY event_day DESC, created_at DESC, id",
                                    {c.m.project_id}))
    out.push_back(event_json(r));
  return http::json(out);
}

// Reads one text field, trimmed. An optional field that is absent or null gives an empty string; a
// required one is refused when absent, null or blank after trimming.
std::string bounded_text(const json& body, const char* key, std::string_view label, std::size_t max, bool required) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    if (required) throw ApiError{400, "«" + std::string(label) + "» لازم است"};
    return {};
  }
  if (!it->is_string()) throw ApiError{400, "«" + std::string(label) + "» باید متن باشد"};
  std::string t = auth::trim(it->get_ref<const std::string&>());
  if (required && t.empty()) throw ApiError{400, "«" + std::string(label) + "» لازم است"};
  // Measured with utf8_length on the trimmed text, not in bytes: Persian letters take two bytes
  // each, so a byte limit would cut the allowed length in half.
  if (auth::utf8_length(t) > max)
    throw ApiError{400, "«" + std::string(label) + "» حداکثر " + sync::persian_number(static_cast<std::int64_t>(max)) +
                            " نویسه باشد"};
  return t;
}

// Absent or null gives no value, which lets create_event answer that the points are required; a
// value of another kind, such as text, is refused here.
std::optional<std::int64_t> typed_points(const json& body) {
  auto it = body.find("points");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // A whole number written as a float is accepted: 5.0 gives 5, while 5.5 is refused. The 9.2e18
    // bound lies just under 2^63, so the cast cannot overflow.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  throw ApiError{400, "«امتیاز» باید عددی صحیح باشد"};
}

// Records a score event in three stages: the fields are checked, the points are fixed from the
// rates in force, and the row is stored with its log entry. Points are kept with the event, so a
// later change of rates does not alter it.
Response create_event(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, "hse.write");
  json body = http::json_object_body(req);
  const std::string id = create_id(body);
  const std::string name = bounded_text(body, "worker_name", "نام کارگر", 120, true);
  const std::string code = bounded_text(body, "worker_code", "کد پرسنلی", 40, false);
  const std::string team = bounded_text(body, "team", "اکیپ", 80, false);
  const std::string type = bounded_text(body, "event_type", "نوع رویداد", 40, true);
  if (!is_event_type(type)) throw ApiError{400, "«نوع رویداد» نامعتبر است"};
  const std::string description = bounded_text(body, "description", "شرح", 2000, false);
  // Ten characters is the length of YYYY-MM-DD, so longer text is refused for its length before
  // the date check.
  std::optional<std::string> occurred = bounded_text(body, "occurred_on", "تاریخ رخداد", 10, false);
  if (occurred->empty())
    occurred.reset();
  else if (!sync::is_iso_day(*occurred))
    throw ApiError{400, "«تاریخ رخداد» باید روزی به شکل YYYY-MM-DD باشد"};
  // points sent with any type but custom are not the caller's to choose
  const std::optional<std::int64_t> typed = type == "custom" ? typed_points(body) : std::nullopt;
  if (type == "custom" && !typed) throw ApiError{400, "«امتیاز» لازم است"};
  const std::int64_t now = ctx.clock.now_ms();

  std::optional<store::Row> row;
  ctx.db.transaction([&] {
    // Searches by id alone, across projects: an id found in another project is a conflict, one
    // found in this project is a repeat and answers the stored event without a new row or log
    // entry.
    auto existing = ctx.db.query_one(std::string("SELECT ") + kEventColumns + " FROM safety_events WHERE id = ?", {id});
    if (existing) {
      if (existing->integer("project_id") != c.m.project_id) throw ApiError{409, kTakenId};
      row = std::move(existing);
      return;
    }
    // Always holds a value here: the type was checked against the same table that event_points
    // reads, and custom has its typed points by now. With penalty_l2 at 10, a violation_l2 stores
    // -10.
    const std::int64_t points = *event_points(type, load_config(ctx.db, c.m.project_id), typed);
    // event_day is never empty: without a date from the caller it takes the local day of
    // recording, while occurred_on stays null.
    const std::string day = occurred ? *occurred : sitelog::local_day(now);
    ctx.db.exec(
        "INSERT INTO safety_events (id, project_id, worker_name, worker_code, team, event_type, points, occurred_on, "
        "event_day, description, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, c.m.project_id, name, code, team, type, points,
         occurred ? store::Value(*occurred) : store::Value(nullptr), day, description, c.who.user_id, now});
    // Read back so that the answer and the log entry show the stored row.
    row = ctx.db.query_one(std::string("SELECT ") + kEventColumns + " FROM safety_events WHERE id = ?", {id});
    ctx.recorder.record(
        {c.m.project_id, c.who.user_id, "safety_event.create", "safety_event", id, nullptr, event_json(*row)}, now);
  });
  return http::json(event_json(*row), 201);
}

Response get_scorecard(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, "hse.read");
  const auto from = req.query_value("from");
  const auto to = req.query_value("to");
  // Both days are required. The range excludes the day of "to", so all of May is from=2024-05-01
  // to=2024-06-01, and equal days give no rows.
  if (!from || !to || !sync::is_iso_day(*from) || !sync::is_iso_day(*to)) throw ApiError{400, kBadRange};
  // Loaded once and handed on, so the min_bonus_score in the answer is the one the rows were
  // judged by.
  const SafetyConfig config = load_config(ctx.db, c.m.project_id);
  json rows = json::array();
  for (const auto& row : project_scorecard(ctx.db, c.m.project_id, config, *from, *to)) rows.push_back(to_json(row));
  return http::json({{"min_bonus_score", config.min_bonus_score}, {"rows", std::move(rows)}});
}

}  // namespace

// The handlers copy the pointer c, not the context, so ctx must outlive the router.
void register_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}";

  router.add("GET", base + "/hse-events", [c](const Request& req) {
    const auto kind = req.query_value("kind");
    // An empty kind counts as no filter, here and in the filter below.
    if (kind && !kind->empty() && *kind != "incident" && *kind != "near_miss" && *kind != "unsafe_condition" &&
        *kind != "toolbox" && *kind != "ppe_inspection")
      throw ApiError{400, kBadKind};
    return list(*c, req, "hse_event", "occurred_on", [kind](const sync::Record& r) {
      return !kind || kind->empty() || text_of(r.data, "kind") == *kind;
    });
  });
  router.add("POST", base + "/hse-events", [c](const Request& req) { return create(*c, req, "hse_event"); });
  router.add("PATCH", base + "/hse-events/{eventId}",
             [c](const Request& req) { return update(*c, req, "hse_event", "eventId", "رویداد پیدا نشد"); });

  router.add("GET", base + "/safety/config", [c](const Request& req) { return get_config(*c, req); });
  router.add("PUT", base + "/safety/config", [c](const Request& req) { return put_config(*c, req); });
  router.add("GET", base + "/safety/events", [c](const Request& req) { return list_events(*c, req); });
  router.add("POST", base + "/safety/events", [c](const Request& req) { return create_event(*c, req); });
  router.add("GET", base + "/safety/scorecard", [c](const Request& req) { return get_scorecard(*c, req); });

  router.add("GET", base + "/ncrs", [c](const Request& req) { return list(*c, req, "ncr", nullptr); });
  router.add("POST", base + "/ncrs", [c](const Request& req) { return create(*c, req, "ncr"); });
  router.add("PATCH", base + "/ncrs/{ncrId}",
             [c](const Request& req) { return update(*c, req, "ncr", "ncrId", "این NCR پیدا نشد"); });

  router.add("GET", base + "/checklist-templates", [c](const Request& req) { return list_templates(*c, req); });
  router.add("POST", base + "/checklist-templates",
             [c](const Request& req) { return create(*c, req, "checklist_template"); });
  router.add("GET", base + "/checklist-runs",
             [c](const Request& req) { return list(*c, req, "checklist_run", nullptr); });
  router.add("POST", base + "/checklist-runs", [c](const Request& req) { return create(*c, req, "checklist_run"); });

  router.add("GET", base + "/safety/ppe-issues", [c](const Request& req) {
    const auto returned = req.query_value("returned");
    if (returned && !returned->empty() && *returned != "true" && *returned != "false")
      throw ApiError{400, kBadReturned};
    return list(*c, req, "ppe_issue", "issued_on", [returned](const sync::Record& r) {
      if (!returned || returned->empty()) return true;
      // A missing or non-boolean flag counts as not returned, so such a record is listed under
      // returned=false.
      auto it = r.data.find("returned");
      const bool is_returned = it != r.data.end() && it->is_boolean() && it->get<bool>();
      return is_returned == (*returned == "true");
    });
  });
  router.add("POST", base + "/safety/ppe-issues", [c](const Request& req) {
    // An issue starts as not returned, whatever the body says; the return comes later through
    // PATCH.
    return create(*c, req, "ppe_issue", [](json& body) {
      body.erase("returned_on");  // the return is dated when it is made
      body["returned"] = false;
    });
  });
  router.add("PATCH", base + "/safety/ppe-issues/{issueId}", [c](const Request& req) {
    return update(*c, req, "ppe_issue", "issueId", "این تحویل پیدا نشد", [](json& body, std::int64_t now) {
      // The server dates a return made online; the store keeps a first return's day.
      body.erase("returned_on");
      auto it = body.find("returned");
      // Only a true flag adds a day. A PATCH that leaves "returned" out carries no returned_on
      // either, so it does not touch the stored one.
      if (it != body.end() && it->is_boolean() && it->get<bool>()) body["returned_on"] = sitelog::local_day(now);
    });
  });

  router.add("GET", base + "/safety/tbm", [c](const Request& req) { return list(*c, req, "tbm_log", "log_date"); });
  router.add("POST", base + "/safety/tbm", [c](const Request& req) { return create(*c, req, "tbm_log"); });
}

}  // namespace sv::safety
