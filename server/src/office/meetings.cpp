/*
 * Serves a project's meetings and their action items, and counts both for the dashboard. Each
 * handler first resolves the caller and the project through member_of, and a handler that writes
 * checks the body, runs in a transaction and answers with the row read back from the database.
 * Action items live in the tasks table and are told apart by source 'meeting', so a task of
 * another kind is not found here. Reads share two SELECT prefixes, and the JSON builders rely on
 * the columns those name.
 */
#include "office/meetings.hpp"

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "sync/validators.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

// The lengths quoted in these messages repeat the limits passed to text_field in the handlers, so
// change both together.
constexpr const char* kNoMeeting = "جلسه پیدا نشد";
constexpr const char* kNoItem = "کار پیگیری پیدا نشد";
constexpr const char* kNoTitle = "عنوان لازم است";
constexpr const char* kTitleNotText = "عنوان باید متن باشد";
constexpr const char* kTitleTooLong = "عنوان حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kLocationNotText = "مکان باید متن باشد";
constexpr const char* kLocationTooLong = "مکان حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kAttendeesNotText = "حاضران باید متن باشد";
constexpr const char* kAttendeesTooLong = "حاضران حداکثر ۱۰۰۰ نویسه باشد";
constexpr const char* kMinutesNotText = "صورتجلسه باید متن باشد";
constexpr const char* kMinutesTooLong = "صورتجلسه حداکثر ۲۰۰۰۰ نویسه باشد";
constexpr const char* kAssigneeNotText = "مسئول باید متن باشد";
constexpr const char* kAssigneeTooLong = "مسئول حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kBadDue = "مهلت باید روزی به شکل YYYY-MM-DD باشد";
constexpr const char* kBadStatus = "وضعیت باید open یا done باشد";

// Ends inside its WHERE clause so that callers can append " AND id = ?" or an ORDER BY. The
// project id is therefore the first parameter in each use. A column that meeting_json reads must
// be listed here.
constexpr const char* kMeetingSelect =
    "SELECT id, title, at, location, attendees, minutes, created_at FROM meetings WHERE project_id = ?";
// The source condition is what keeps ordinary tasks out of reach of the item endpoints, which
// would otherwise find them by id.
constexpr const char* kItemSelect =
    "SELECT id, title, assignee, due_date, status, done_at FROM tasks WHERE project_id = ? AND source = 'meeting'";

// A meeting's time is the moment it was recorded: the page sends none, so none is ever
// later than now and the dashboard's upcoming count stays 0.
std::int64_t meeting_time(std::int64_t created_at) { return created_at; }

// Fills who for the caller as well as returning the membership. Handlers take the project id from
// the membership, not from the raw path.
projects::Membership member_of(AppContext& ctx, const Request& req, auth::CurrentUser& who) {
  who = auth::require_user(req, ctx);
  return projects::require_member(ctx, who, req.param("projectId"), "meeting.read");
}

// Keeps a NULL column as JSON null, distinct from an empty string.
json opt_text(const store::Row& r, const char* col) { return r.is_null(col) ? json(nullptr) : json(r.text(col)); }

json meeting_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))},
          {"title", r.text("title")},
          {"at", stamp(r, "at")},
          {"location", opt_text(r, "location")},
          {"attendees", opt_text(r, "attendees")},
          {"minutes", opt_text(r, "minutes")},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

json item_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))},
          {"title", r.text("title")},
          {"assignee", opt_text(r, "assignee")},
          {"due_date", opt_text(r, "due_date")},
          {"status", r.text("status")},
          {"done_at", stamp(r, "done_at")}};
}

// The project condition makes a meeting of another project answer 404, just like one that does not
// exist. Later statements may then use the row's id alone.
store::Row meeting_of(AppContext& ctx, std::int64_t project_id, const Request& req) {
  const std::int64_t id = path_id(req.param("meetingId"), kNoMeeting);
  auto row = ctx.db.query_one(std::string(kMeetingSelect) + " AND id = ?", {project_id, id});
  if (!row) throw ApiError{404, kNoMeeting};
  return *row;
}

json full_meeting(AppContext& ctx, std::int64_t project_id, const store::Row& meeting) {
  json out = meeting_json(meeting);
  // Starts as an array so that a meeting with no items gives [] and not null.
  json items = json::array();
  for (const auto& r : ctx.db.query(std::string(kItemSelect) + " AND meeting_id = ? ORDER BY id",
                                    {project_id, meeting.integer("id")}))
    items.push_back(item_json(r));
  out["action_items"] = std::move(items);
  return out;
}

// Only a missing value becomes NULL. An empty string stays an empty string, which is why
// create_item resets empty optional fields before calling this.
store::Value value_of(const std::optional<std::string>& s) { return s ? store::Value(*s) : store::Value(nullptr); }

// Newest first by id, and without action items; those come only with a single meeting.
Response list_meetings(AppContext& ctx, const Request& req) {
  auth::CurrentUser who;
  const auto m = member_of(ctx, req, who);
  json list = json::array();
  for (const auto& r : ctx.db.query(std::string(kMeetingSelect) + " ORDER BY id DESC", {m.project_id}))
    list.push_back(meeting_json(r));
  return http::json(list);
}

Response get_meeting(AppContext& ctx, const Request& req) {
  auth::CurrentUser who;
  const auto m = member_of(ctx, req, who);
  return http::json(full_meeting(ctx, m.project_id, meeting_of(ctx, m.project_id, req)));
}

Response create_meeting(AppContext& ctx, const Request& req) {
  auth::CurrentUser who;
  const auto m = member_of(ctx, req, who);
  const json body = http::json_object_body(req);
  const auto title = text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  // A missing title and an empty one are refused alike.
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  const auto location = text_field(body, "location", 200, kLocationNotText, kLocationTooLong);
  const auto attendees = text_field(body, "attendees", 1000, kAttendeesNotText, kAttendeesTooLong);
  // One clock reading serves at, created_at and updated_at, so the three are equal on a new
  // meeting.
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO meetings (project_id, title, at, location, attendees, created_by, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                 {m.project_id, *title, meeting_time(now), value_of(location), value_of(attendees), who.user_id, now, now})
             ->integer("id");
  });
  // Reads the row back so that the answer has the same shape as get_meeting, with an empty
  // action_items list.
  return http::json(
      full_meeting(ctx, m.project_id, *ctx.db.query_one(std::string(kMeetingSelect) + " AND id = ?", {m.project_id, id})),
      201);
}

// Changes the fields the body holds and keeps the others: the page sends the minutes alone.
Response update_meeting(AppContext& ctx, const Request& req) {
  auth::CurrentUser who;
  const auto m = member_of(ctx, req, who);
  // Looked up before the body is parsed, so an unknown meeting answers 404 even when the body is
  // bad too.
  const store::Row meeting = meeting_of(ctx, m.project_id, req);
  const json body = http::json_object_body(req);
  // The SET list and its parameters grow in step, one placeholder for each value. A body with only
  // minutes gives "minutes = ?, updated_at = ?" and, with the id added last, three parameters.
  // Column names come from the literals below and never from the body.
  std::string sets;
  store::Params p;
  auto set = [&](const char* col, store::Value v) {
    sets += std::string(sets.empty() ? "" : ", ") + col + " = ?";
    p.push_back(std::move(v));
  };
  // The title may be left out but not emptied: once the key is present, it must hold text.
  if (body.contains("title")) {
    const auto title = text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
    if (!title || title->empty()) throw ApiError{400, kNoTitle};
    set("title", *title);
  }
  // Presence of the key decides, not its value: an absent key keeps the column, while a present
  // key that yields no text stores NULL.
  if (body.contains("location")) set("location", value_of(text_field(body, "location", 200, kLocationNotText, kLocationTooLong)));
  if (body.contains("attendees"))
    set("attendees", value_of(text_field(body, "attendees", 1000, kAttendeesNotText, kAttendeesTooLong)));
  if (body.contains("minutes"))
    set("minutes", value_of(text_field(body, "minutes", 20000, kMinutesNotText, kMinutesTooLong, false)));
  // Reached only after all sent fields passed their checks, so a bad one leaves the whole row
  // unchanged. A body with no known field writes nothing and keeps updated_at, yet still answers
  // with the meeting.
  if (!sets.empty()) {
    set("updated_at", ctx.clock.now_ms());
    // Must be pushed after updated_at, because the WHERE placeholder comes last.
    p.push_back(meeting.integer("id"));
    ctx.db.transaction([&] { ctx.db.exec("UPDATE meetings SET " + sets + " WHERE id = ?", p); });
  }
  return http::json(full_meeting(ctx, m.project_id, meeting_of(ctx, m.project_id, req)));
}

// Adds a task row tied to the meeting, open and of normal priority. The assignee is stored as free
// text; the insert sets no assignee_user_id, the column the performance figures group by.
Response create_item(AppContext& ctx, const Request& req) {
  auth::CurrentUser who;
  const auto m = member_of(ctx, req, who);
  const store::Row meeting = meeting_of(ctx, m.project_id, req);
  const json body = http::json_object_body(req);
  const auto title = text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  auto assignee = text_field(body, "assignee", 200, kAssigneeNotText, kAssigneeTooLong);
  if (assignee && assignee->empty()) assignee.reset();
  // Ten characters is the length of YYYY-MM-DD. Not text, too long and not a real day share one
  // message.
  auto due = text_field(body, "due_date", 10, kBadDue, kBadDue);
  // An empty day means no due date. It is dropped before the format check and stored as NULL.
  if (due && due->empty()) due.reset();
  if (due && !sync::is_iso_day(*due)) throw ApiError{400, kBadDue};
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO tasks (project_id, source, meeting_id, title, assignee, due_date, priority, status, "
                 "created_by, created_at, updated_at) VALUES (?, 'meeting', ?, ?, ?, ?, 'normal', 'open', ?, ?, ?) "
                 "RETURNING id",
                 {m.project_id, meeting.integer("id"), *title, value_of(assignee), value_of(due), who.user_id, now, now})
             ->integer("id");
  });
  return http::json(item_json(*ctx.db.query_one(std::string(kItemSelect) + " AND id = ?", {m.project_id, id})), 201);
}

// The path names no meeting: the item must be a meeting item of the path's project.
Response update_item(AppContext& ctx, const Request& req) {
  auth::CurrentUser who;
  const auto m = member_of(ctx, req, who);
  const std::int64_t id = path_id(req.param("itemId"), kNoItem);
  const json body = http::json_object_body(req);
  const auto status = text_field(body, "status", 10, kBadStatus, kBadStatus);
  // Status is the only field read here, and it is required; other fields in the body have no
  // effect.
  if (!status || (*status != "open" && *status != "done")) throw ApiError{400, kBadStatus};
  const std::int64_t now = ctx.clock.now_ms();
  // The current status is read in the same transaction as the update, so the comparison and the
  // recorded old value belong to the change being made.
  ctx.db.transaction([&] {
    auto item = ctx.db.query_one(std::string(kItemSelect) + " AND id = ?", {m.project_id, id});
    if (!item) throw ApiError{404, kNoItem};
    // Returning here also skips the audit record and leaves updated_at alone; the request still
    // answers with the item.
    if (item->text("status") == *status) return;  // already so: done_at keeps its first time
    // Reopening clears done_at, so an open item carries no completion time.
    ctx.db.exec("UPDATE tasks SET status = ?, done_at = ?, updated_at = ? WHERE id = ?",
                {*status, *status == "done" ? store::Value(now) : store::Value(nullptr), now, id});
    // item was read before the UPDATE, so it still holds the old status for the "before" side.
    ctx.recorder.record({m.project_id, who.user_id, "task.status", "task", std::to_string(id),
                         json{{"status", item->text("status")}}, json{{"status", *status}}},
                        now);
  });
  return http::json(item_json(*ctx.db.query_one(std::string(kItemSelect) + " AND id = ?", {m.project_id, id})));
}

}  // namespace

// COUNT without GROUP BY gives one row even when nothing matches, so the result can be read
// without a check.
std::int64_t open_action_items(store::Database& db, std::int64_t project_id) {
  return db.query_one(
               "SELECT COUNT(*) AS n FROM tasks WHERE project_id = ? AND source = 'meeting' AND status = 'open'",
               {project_id})
      ->integer("n");
}

// The comparison is strict: a meeting whose time equals now_ms is not upcoming.
std::int64_t upcoming_meetings(store::Database& db, std::int64_t project_id, std::int64_t now_ms) {
  return db.query_one("SELECT COUNT(*) AS n FROM meetings WHERE project_id = ? AND at > ?", {project_id, now_ms})
      ->integer("n");
}

void register_meeting_routes(http::Router& router, AppContext& ctx) {
  // The handlers copy this pointer and use it on each request, so ctx must outlive the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}";
  router.add("GET", base + "/meetings", [c](const Request& r) { return list_meetings(*c, r); });
  router.add("POST", base + "/meetings", [c](const Request& r) { return create_meeting(*c, r); });
  router.add("GET", base + "/meetings/{meetingId}", [c](const Request& r) { return get_meeting(*c, r); });
  router.add("PUT", base + "/meetings/{meetingId}", [c](const Request& r) { return update_meeting(*c, r); });
  router.add("POST", base + "/meetings/{meetingId}/action-items", [c](const Request& r) { return create_item(*c, r); });
  router.add("PATCH", base + "/action-items/{itemId}", [c](const Request& r) { return update_item(*c, r); });
}

}  // namespace sv::office
