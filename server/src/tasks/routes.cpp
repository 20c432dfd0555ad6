/*
 * Serves a project's tasks over HTTP: listing with filters, creating, editing, closing or
 * reopening, and deleting. A request first passes the sign-in and membership checks, which yield
 * the user and the project id used in the queries that follow. Writes run in one transaction that
 * loads or inserts the row, changes it and records the change in the audit log; create, edit and
 * status then read the row back and answer with the same JSON shape as the list. Edit and delete
 * refuse rows whose source is not "task", while listing and status changes take both kinds.
 */
#include "tasks/routes.hpp"

#include <optional>
#include <string>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "notifications/notifications.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "sync/validators.hpp"

namespace sv::tasks {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

// Listing and changing the status ask for task.read; creating, editing and deleting ask for
// task.write. A member with read rights alone can therefore still close or reopen a task.
constexpr const char* kRead = "task.read";
constexpr const char* kWrite = "task.write";

constexpr const char* kNoTask = "تسک پیدا نشد";
constexpr const char* kMeetingTask = "این تسک مصوبهٔ جلسه است و فقط از صورت‌جلسه ویرایش یا حذف می‌شود";
constexpr const char* kNoTitle = "عنوان لازم است";
constexpr const char* kTitleNotText = "عنوان باید متن باشد";
constexpr const char* kTitleTooLong = "عنوان حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kDescNotText = "شرح باید متن باشد";
constexpr const char* kDescTooLong = "شرح حداکثر ۲۰۰۰ نویسه باشد";
constexpr const char* kNameNotText = "نام مسئول باید متن باشد";
constexpr const char* kNameTooLong = "نام مسئول حداکثر ۱۲۰ نویسه باشد";
constexpr const char* kBadDue = "مهلت باید روزی به شکل YYYY-MM-DD باشد";
constexpr const char* kBadPriority = "اولویت باید یکی از high، normal یا low باشد";
constexpr const char* kBadAssignee = "مسئول باید از اعضای فعال پروژه باشد";
constexpr const char* kBadStatus = "وضعیت باید open یا done باشد";
constexpr const char* kBadFilter = "فیلتر وضعیت باید open یا done باشد";
constexpr const char* kBadAssigneeFilter = "فیلتر مسئول فقط me می‌پذیرد";

// Ends without a space or a WHERE, so callers append text that starts with " WHERE". The columns
// must cover what task_json reads, since the list and the single-task answers both come from this
// text.
constexpr const char* kSelect =
    "SELECT id, project_id, source, meeting_id, title, description, assignee_user_id, assignee, due_date, priority, "
    "status, created_at, done_at FROM tasks";

// The checked form of a create or edit body. An unset optional means the column becomes NULL;
// priority has no unset state and falls back to "normal".
struct Fields {
  std::string title;
  std::optional<std::string> description, assignee, due_date;
  std::optional<std::int64_t> assignee_user_id;
  std::string priority = "normal";
};

// Folds empty text into "not given", so a cleared field is stored as NULL and not as an empty
// string. The due date sorting relies on this, because it tests for NULL.
std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// Binds an unset optional as SQL NULL, so one fixed statement serves both filled and cleared
// fields.
store::Value value_of(const std::optional<std::string>& s) { return s ? store::Value(*s) : store::Value(nullptr); }
store::Value value_of(const std::optional<std::int64_t>& v) { return v ? store::Value(*v) : store::Value(nullptr); }

// The six fields the dialog sends; an empty one may come as null or empty text.
Fields read_fields(const json& body) {
  Fields f;
  // The title is the one field that must be present; absent and empty both end in a 400 here.
  auto title = office::text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  f.title = *title;
  f.description = non_empty(office::text_field(body, "description", 2000, kDescNotText, kDescTooLong));
  f.assignee = non_empty(office::text_field(body, "assignee", 120, kNameNotText, kNameTooLong));
  // Ten is the length of "YYYY-MM-DD", and the wrong type, excess length and a bad day share one
  // message. The length alone is not enough: "2026-02-30" has ten characters but is no real day,
  // so is_iso_day decides.
  f.due_date = non_empty(office::text_field(body, "due_date", 10, kBadDue, kBadDue));
  if (f.due_date && !sync::is_iso_day(*f.due_date)) throw ApiError{400, kBadDue};
  auto pr = office::text_field(body, "priority", 10, kBadPriority, kBadPriority);
  if (pr && !pr->empty()) {
    if (*pr != "high" && *pr != "normal" && *pr != "low") throw ApiError{400, kBadPriority};
    f.priority = *pr;
  }
  auto it = body.find("assignee_user_id");
  // Absent, null and "" all mean that no user is assigned. Any other value must be readable as a
  // user id, or the request fails instead of silently dropping the assignee. Whether that user
  // belongs to the project is checked later, by active_member inside the transaction.
  if (it != body.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty())) {
    f.assignee_user_id = office::user_id_of(*it);
    if (!f.assignee_user_id) throw ApiError{400, kBadAssignee};
  }
  return f;
}

// A membership row is not enough: its status must be 'active', so a deactivated member cannot be
// given new tasks.
bool active_member(AppContext& ctx, std::int64_t project_id, std::int64_t user_id) {
  return ctx.db
      .query_one("SELECT 1 AS one FROM project_members WHERE project_id = ? AND user_id = ? AND status = 'active'",
                 {project_id, user_id})
      .has_value();
}

// Ids go out as decimal strings, which a JavaScript client cannot round as it would a number above
// 2^53. The caller passes in names, so a whole list shares one lookup object.
json task_json(const store::Row& r, office::Names& names) {
  json assignee_id = nullptr, assignee_name = nullptr;
  if (!r.is_null("assignee_user_id")) {
    assignee_id = std::to_string(r.integer("assignee_user_id"));
    assignee_name = names.of(r.integer("assignee_user_id"));
  }
  // Keeps NULL columns as JSON null, so a client can tell "none" from text. Title, priority,
  // status and source are read directly and so must not be NULL.
  auto text = [&](const char* c) { return r.is_null(c) ? json(nullptr) : json(r.text(c)); };
  return {{"id", std::to_string(r.integer("id"))},
          {"title", r.text("title")},
          {"description", text("description")},
          {"assignee_user_id", assignee_id},
          {"assignee", text("assignee")},
          {"assignee_name", assignee_name},
          {"due_date", text("due_date")},
          {"priority", r.text("priority")},
          {"status", r.text("status")},
          {"source", r.text("source")},
          {"meeting_id", r.is_null("meeting_id") ? json(nullptr) : json(std::to_string(r.integer("meeting_id")))},
          {"created_at", iso_utc(r.integer("created_at"))},
          {"done_at", office::stamp(r, "done_at")}};
}

// The project id is part of the condition, so a task of another project gives the same 404 as one
// that does not exist. Callers that change a row load it through here first, which is what makes
// their later "WHERE id = ?" stay within the project.
store::Row load_task(AppContext& ctx, std::int64_t project_id, const std::string& text) {
  const std::int64_t id = office::path_id(text, kNoTask);
  auto row = ctx.db.query_one(std::string(kSelect) + " WHERE id = ? AND project_id = ?", {id, project_id});
  if (!row) throw ApiError{404, kNoTask};
  return *row;
}

// Project 3 and task 12 give "/p/3/tasks?id=12".
std::string task_link(std::int64_t project_id, std::int64_t id) {
  return "/p/" + std::to_string(project_id) + "/tasks?id=" + std::to_string(id);
}

// Callers skip this when users assign a task to themselves.
void notify_assignee(AppContext& ctx, std::int64_t assignee, const std::string& title, std::int64_t project_id,
                     std::int64_t id) {
  notifications::notify(ctx, assignee, "تسک «" + title + "» به شما سپرده شد", {}, task_link(project_id, id));
}

Response list_tasks(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  // The text and the parameter list grow together: a filter adds one placeholder and one value in
  // the same step. Keep that order when adding a filter, because the values are bound by position.
  std::string sql = std::string(kSelect) + " WHERE project_id = ?";
  store::Params p{m.project_id};
  if (auto st = req.query_value("status"); st && !st->empty()) {
    if (*st != "open" && *st != "done") throw ApiError{400, kBadFilter};
    sql += " AND status = ?";
    p.push_back(*st);
  }
  if (auto as = req.query_value("assignee"); as && !as->empty()) {
    // Only "me" is accepted, and it is replaced by the signed-in user's id; the text from the
    // query string never reaches the SQL.
    if (*as != "me") throw ApiError{400, kBadAssigneeFilter};
    sql += " AND assignee_user_id = ?";
    p.push_back(who.user_id);
  }
  // Open ones first, then by deadline (none last), then the newest.
  sql +=
      " ORDER BY CASE WHEN status = 'open' THEN 0 ELSE 1 END, CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, "
      "due_date, created_at DESC, id DESC";
  office::Names names(ctx.db, m.project_id);
  json list = json::array();
  for (const auto& r : ctx.db.query(sql, p)) list.push_back(task_json(r, names));
  return http::json(list);
}

Response create_task(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const Fields f = read_fields(http::json_object_body(req));
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    // Checked in the same transaction as the insert, so a refused assignee leaves no task behind.
    if (f.assignee_user_id && !active_member(ctx, m.project_id, *f.assignee_user_id))
      throw ApiError{400, kBadAssignee};
    id = ctx.db
             .query_one(
                 "INSERT INTO tasks (project_id, source, title, description, assignee_user_id, assignee, due_date, "
                 "priority, status, created_by, created_at, updated_at) "
                 "VALUES (?, 'task', ?, ?, ?, ?, ?, ?, 'open', ?, ?, ?) RETURNING id",
                 {m.project_id, f.title, value_of(f.description), value_of(f.assignee_user_id), value_of(f.assignee),
                  value_of(f.due_date), f.priority, who.user_id, now, now})
             ->integer("id");
    // Uses the id returned by the insert for the link, so it has to come after it.
    if (f.assignee_user_id && *f.assignee_user_id != who.user_id)
      notify_assignee(ctx, *f.assignee_user_id, f.title, m.project_id, id);
    ctx.recorder.record({m.project_id, who.user_id, "task.create", "task", std::to_string(id), nullptr,
                         json{{"title", f.title}}},
                        now);
  });
  office::Names names(ctx.db, m.project_id);
  // Reads the stored row back instead of building the answer from the input, so created_at, status
  // and source come from the table. load_task takes the id as path text, hence the conversion.
  return http::json(task_json(load_task(ctx, m.project_id, std::to_string(id)), names), 201);
}

Response update_task(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  // An edit replaces all six fields and is not a partial patch: a body without "description"
  // clears it, and one without "priority" sets it back to "normal". Clients must send the whole
  // form.
  const Fields f = read_fields(http::json_object_body(req));
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    const store::Row t = load_task(ctx, m.project_id, req.param("taskId"));
    id = t.integer("id");
    // Action items of meetings stop here with a 409 before anything is written.
    if (t.text("source") != "task") throw ApiError{409, kMeetingTask};
    // Kept from before the update to tell a new assignee from a resent one. With 7 stored, sending
    // 7 skips both the member check and the notice, sending 9 runs both, and sending none just
    // clears the column.
    const auto before = t.opt_integer("assignee_user_id");
    // The dialog resends the assignee as it stands: one who has since left keeps the task.
    const bool changed = f.assignee_user_id && f.assignee_user_id != before;
    if (changed && !active_member(ctx, m.project_id, *f.assignee_user_id)) throw ApiError{400, kBadAssignee};
    ctx.db.exec(
        "UPDATE tasks SET title = ?, description = ?, assignee_user_id = ?, assignee = ?, due_date = ?, priority = ?, "
        "updated_at = ? WHERE id = ?",
        {f.title, value_of(f.description), value_of(f.assignee_user_id), value_of(f.assignee), value_of(f.due_date),
         f.priority, now, id});
    // Follows the same flag as the member check, so saving other fields does not notify the
    // assignee again.
    if (changed && *f.assignee_user_id != who.user_id) notify_assignee(ctx, *f.assignee_user_id, f.title, m.project_id, id);
    ctx.recorder.record({m.project_id, who.user_id, "task.update", "task", std::to_string(id),
                         json{{"title", t.text("title")}}, json{{"title", f.title}}},
                        now);
  });
  office::Names names(ctx.db, m.project_id);
  return http::json(task_json(load_task(ctx, m.project_id, std::to_string(id)), names));
}

Response set_status(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  const json body = http::json_object_body(req);
  auto st = office::text_field(body, "status", 10, kBadStatus, kBadStatus);
  // Unlike the list filter, an empty status is an error here, since there is no default to fall
  // back on.
  if (!st || (*st != "open" && *st != "done")) throw ApiError{400, kBadStatus};
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    const store::Row t = load_task(ctx, m.project_id, req.param("taskId"));
    id = t.integer("id");
    // Leaves only the lambda: the request still answers with the current task, but no update or
    // audit entry is written, so repeating the call is harmless.
    if (t.text("status") == *st) return;  // already so: done_at keeps its first time
    // Closing stamps done_at with the current time and reopening sets it back to NULL, so an open
    // task carries no completion time from an earlier round.
    ctx.db.exec("UPDATE tasks SET status = ?, done_at = ?, updated_at = ? WHERE id = ?",
                {*st, *st == "done" ? store::Value(now) : store::Value(nullptr), now, id});
    ctx.recorder.record({m.project_id, who.user_id, "task.status", "task", std::to_string(id),
                         json{{"status", t.text("status")}}, json{{"status", *st}}},
                        now);
  });
  office::Names names(ctx.db, m.project_id);
  return http::json(task_json(load_task(ctx, m.project_id, std::to_string(id)), names));
}

Response delete_task(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    // Loaded before the delete because the source check and the audit entry need its values; the
    // title survives only in that entry. Deleting the same task again ends in a 404 here.
    const store::Row t = load_task(ctx, m.project_id, req.param("taskId"));
    if (t.text("source") != "task") throw ApiError{409, kMeetingTask};
    ctx.db.exec("DELETE FROM tasks WHERE id = ?", {t.integer("id")});
    ctx.recorder.record({m.project_id, who.user_id, "task.delete", "task", std::to_string(t.integer("id")),
                         json{{"title", t.text("title")}}, nullptr},
                        now);
  });
  return http::json({{"ok", true}});
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  // The handlers copy this pointer, not the context, so the context must outlive the router.
  // Capturing the local variable by reference would leave them dangling once this function
  // returns.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/tasks";
  router.add("GET", base, [c](const Request& r) { return list_tasks(*c, r); });
  router.add("POST", base, [c](const Request& r) { return create_task(*c, r); });
  router.add("PATCH", base + "/{taskId}", [c](const Request& r) { return update_task(*c, r); });
  router.add("DELETE", base + "/{taskId}", [c](const Request& r) { return delete_task(*c, r); });
  router.add("POST", base + "/{taskId}/status", [c](const Request& r) { return set_status(*c, r); });
}

}  // namespace sv::tasks
