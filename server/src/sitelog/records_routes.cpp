/*
 * Creates, updates and lists synced records for the REST routes. A create or update runs its
 * lookup, its write and its activity-log entry in one transaction, leaves the outcome in variables
 * outside it, and turns that outcome into a status code once the transaction is over. The lists
 * read stored row texts and join them without parsing. create_record, update_record, rows_answer
 * and day_query take no route of their own for granted, so other handlers can share them after
 * doing their own membership check.
 */
#include "sitelog/records_routes.hpp"

#include <optional>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "projects/access.hpp"
#include "sync/entities.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kBadId = "شناسهٔ مورد نامعتبر است";
constexpr const char* kBadDay = "«day» باید روزی به شکل YYYY-MM-DD باشد";

// The record's id: the device's when the body names one, else a new one.
std::string create_id(json& body) {
  // An id that is present but is not a UUID is refused, not replaced: the device would otherwise
  // not recognise its own record in the answer.
  auto it = body.find("id");
  if (it == body.end() || it->is_null()) return sync::new_record_id();
  if (!it->is_string() || !sync::is_uuid(it->get_ref<const std::string&>())) throw ApiError{400, kBadId};
  std::string id = it->get<std::string>();
  // Taken out of the body because what remains is passed to the store as the record's fields.
  body.erase(it);
  return id;
}

// Membership is checked against the entity's write key before the body is parsed, so someone
// without access gets that refusal whatever the body holds. The entity must be a known one, as the
// lookup is dereferenced directly.
Response create(AppContext& ctx, const Request& req, const std::string& entity) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), sync::find_entity(entity)->write_key);
  return create_record(ctx, m, who.user_id, entity, http::json_object_body(req));
}

Response list_attendance(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m =
      projects::require_member(ctx, who, req.param("projectId"), sync::find_entity("attendance")->read_key);
  const auto day = day_query(req);
  std::string sql =
      "SELECT row_json FROM synced_records WHERE project_id = ? AND entity = 'attendance' AND deleted = 0";
  store::Params params{m.project_id};
  if (day) {
    // An exact text match on the stored day; day_query has already made sure that the value is a
    // well-formed day.
    sql += " AND " + ctx.db.dialect().json_text("row_json", "occurred_on") + " = ?";
    params.emplace_back(*day);
  }
  sql += " ORDER BY created_at DESC, id";
  return rows_answer(ctx.db.query(sql, params));
}

Response list_work_logs(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), sync::find_entity("work_log")->read_key);
  return rows_answer(ctx.db.query(
      "SELECT row_json FROM synced_records WHERE project_id = ? AND entity = 'work_log' AND deleted = 0 "
      "ORDER BY " + ctx.db.dialect().json_text("row_json", "occurred_on") + " DESC NULLS LAST, created_at DESC, id",
      {m.project_id}));
}

}  // namespace

// Does no access check itself: the caller passes a membership it has already obtained.
Response create_record(AppContext& ctx, const projects::Membership& m, std::int64_t user_id, const std::string& entity,
                       json body) {
  // Chosen before the transaction, so a second run of the body writes under the same id.
  const std::string id = create_id(body);
  const std::int64_t now = ctx.clock.now_ms();

  std::optional<sync::Record> repeat;
  sync::WriteResult r;
  ctx.db.transaction([&] {
    // The same create again (its answer was lost): the record it made is the answer.
    repeat = sync::get_record(ctx.db, m.project_id, entity, id);
    // Leaves before the write, so a repeated create adds neither a change nor a second log entry.
    // It is answered with 200, where the first one got 201.
    if (repeat) return;
    // a copy: PostgreSQL may run this body again after a collision
    r = sync::RecordWriter(ctx.db, m.project_id, user_id, now).upsert(entity, id, body);
    if (r.outcome == sync::Outcome::Created)
      ctx.recorder.record({m.project_id, user_id, entity + ".create", entity, id, nullptr, r.record->data}, now);
  });
  if (repeat) return http::json(sync::row_json(*repeat));
  // Gone and Taken are conflicts over the id, hence 409; Invalid is about the fields, hence 400.
  switch (r.outcome) {
    case sync::Outcome::Created:
      return http::json(sync::row_json(*r.record), 201);
    case sync::Outcome::Gone:
    case sync::Outcome::Taken:
      throw ApiError{409, r.message};
    case sync::Outcome::Invalid:
      throw ApiError{400, r.message};
    default:
      // Unreachable: a live record of this id was answered above.
      if (r.record) return http::json(sync::row_json(*r.record));
      throw ApiError{409, kBadId};
  }
}

// Like create_record, it relies on the caller's membership check.
Response update_record(AppContext& ctx, const projects::Membership& m, std::int64_t user_id, const std::string& entity,
                       const std::string& id, json fields, const std::string& action, const char* not_found) {
  const std::int64_t now = ctx.clock.now_ms();
  sync::WriteResult r;
  bool found = false;
  ctx.db.transaction([&] {
    // Without this lookup the upsert would create a record for an unknown id instead of leading to
    // a 404.
    if (!sync::get_record(ctx.db, m.project_id, entity, id)) return;
    found = true;
    r = sync::RecordWriter(ctx.db, m.project_id, user_id, now).upsert(entity, id, fields);  // a copy, as above
    // Only a real update is logged, with the whole data before and after as the write reported
    // them.
    if (r.outcome == sync::Outcome::Updated)
      ctx.recorder.record({m.project_id, user_id, action, entity, id, r.before->data, r.record->data}, now);
  });
  if (!found) throw ApiError{404, not_found};
  if (r.outcome == sync::Outcome::Invalid) throw ApiError{400, r.message};
  if (!r.accepted() || !r.record) throw ApiError{409, r.message};
  return http::json(sync::row_json(*r.record));
}

// Expects the first column to hold text in every row; std::get throws for any other type.
Response rows_answer(const std::vector<store::Row>& rows) {
  // Two bytes for the brackets, then each text plus a comma. Texts of 10 and 20 bytes reserve 34
  // and use 33; no rows give "[]".
  std::size_t size = 2;
  for (const auto& row : rows) size += std::get<std::string>(row.values()[0]).size() + 1;
  Response res;
  res.body.reserve(size);
  res.body += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) res.body += ',';
    res.body += std::get<std::string>(rows[i].values()[0]);
  }
  res.body += ']';
  return res;
}

// Absent and empty both mean no filter, so "?day=" lists the same rows as no parameter.
std::optional<std::string> day_query(const Request& req) {
  auto day = req.query_value("day");
  if (!day || day->empty()) return std::nullopt;
  if (!sync::is_iso_day(*day)) throw ApiError{400, kBadDay};
  return day;
}

void register_record_routes(http::Router& router, AppContext& ctx) {
  // Captured by value in each handler: the context has to live as long as the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}";
  router.add("GET", base + "/attendance", [c](const Request& req) { return list_attendance(*c, req); });
  router.add("POST", base + "/attendance", [c](const Request& req) { return create(*c, req, "attendance"); });
  router.add("GET", base + "/work-logs", [c](const Request& req) { return list_work_logs(*c, req); });
  router.add("POST", base + "/work-logs", [c](const Request& req) { return create(*c, req, "work_log"); });
}

}  // namespace sv::sitelog
