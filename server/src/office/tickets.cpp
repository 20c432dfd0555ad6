/*
 * Answers the ticket endpoints. The project handlers first resolve the caller's membership, then
 * reach tickets through one shared SELECT whose WHERE clause decides what that caller may see, so
 * a hidden ticket behaves like a missing one. Creating, changing status and commenting validate
 * the whole request before opening a transaction, which holds the row changes together with the
 * audit record or the notifications. Answers to writes are built from rows read back afterwards.
 * The rule for internal notes is stated in the SELECT, in sees_internal and in the notification
 * loop, and these must agree.
 */
#include "office/tickets.hpp"

#include <algorithm>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "notifications/notifications.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "sitelog/persian_text.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoTicket = "تیکت پیدا نشد";
constexpr const char* kBadStatus = "وضعیت تیکت نامعتبر است";
constexpr const char* kBadKind = "نوع تیکت نامعتبر است";
constexpr const char* kBadPriority = "اولویت تیکت نامعتبر است";
constexpr const char* kBadCategory = "دستهٔ تیکت در فهرست نیست";
constexpr const char* kBadMine = "«mine» باید true یا false باشد";
constexpr const char* kNoSubject = "موضوع لازم است";
constexpr const char* kSubjectNotText = "موضوع باید متن باشد";
// The limits in these texts are written out by hand: 200 here and 10000 for the body and the
// message must match the lengths the handlers pass to text_field.
constexpr const char* kSubjectTooLong = "موضوع حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kBodyNotText = "شرح باید متن باشد";
constexpr const char* kBodyTooLong = "شرح حداکثر ۱۰۰۰۰ نویسه باشد";
constexpr const char* kNoMessage = "متن پیام لازم است";
constexpr const char* kMessageNotText = "متن پیام باید متن باشد";
constexpr const char* kMessageTooLong = "متن پیام حداکثر ۱۰۰۰۰ نویسه باشد";
constexpr const char* kBadInternal = "«internal» باید درست یا نادرست باشد";
constexpr const char* kNoManage = "دسترسی مدیریت تیکت‌ها را ندارید";
constexpr const char* kOwnNote = "یادداشت داخلی را نویسندهٔ تیکت نمی‌بیند؛ روی تیکتِ خودتان پیام عادی بنویسید";
constexpr const char* kAssignSupport = "تیکت پشتیبانی را نمی‌توان به کسی واگذار کرد";
constexpr const char* kBadAssignee = "مسئول باید عضو فعال پروژه باشد";
constexpr const char* kNoStatusRight = "وضعیت را فقط ثبت‌کننده، مسئول یا مدیر تیکت‌ها تغییر می‌دهد";

// The accepted values for the status filter and for set_status. create_ticket writes 'open'
// straight into its INSERT, so that word has to stay in this list.
constexpr std::string_view kStatuses[] = {"open", "in_progress", "resolved", "closed"};
constexpr std::string_view kPriorities[] = {"urgent", "high", "normal", "low"};

// Exact, case-sensitive match; N is deduced from the array, so a list can grow without touching
// the callers.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// The signed-in user together with their membership in the project of the path; handlers take the
// project id from m and not from the request again.
struct Caller {
  auth::CurrentUser who;
  projects::Membership m;
  bool manage() const { return m.has("ticket.manage"); }
};

// ticket.read is required whatever key is passed, and another key comes on top of it. A caller
// holding ticket.write without ticket.read is therefore refused by require_member, and one holding
// only ticket.read gets the 403 here when key is "ticket.write".
Caller caller_of(AppContext& ctx, const Request& req, const char* key = "ticket.read") {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "ticket.read");
  if (std::string_view(key) != "ticket.read" && !m.has(key)) throw ApiError{403, "دسترسی لازم را ندارید"};
  return {who, std::move(m)};
}

// Every ticket answer counts the messages the caller may see: internal notes only for a
// ticket.manage holder who is not the ticket's author.
constexpr const char* kTicketSelect =
    "SELECT t.id, t.no, t.kind, t.subject, t.body, t.category, t.priority, t.status, t.created_by, "
    "t.assignee_user_id, t.created_at, t.updated_at, "
    "(SELECT COUNT(*) FROM ticket_comments c WHERE c.ticket_id = t.id AND (c.internal = 0 OR "
    "(CAST(? AS BIGINT) = 1 AND t.created_by <> CAST(? AS BIGINT)))) AS comment_count "
    "FROM tickets t WHERE t.project_id = ? AND (t.kind = 'internal' OR t.created_by = ?)";

// Values for the four placeholders of kTicketSelect, in their order: manage flag, user, project,
// user. Conditions appended to the SELECT must push their values after these, since binding goes
// by position.
store::Params visible_params(const Caller& c) {
  return {static_cast<std::int64_t>(c.manage() ? 1 : 0), c.who.user_id, c.m.project_id, c.who.user_id};
}

// Expects a row of kTicketSelect. Ids leave as strings, because a 64-bit id above 2^53 would lose
// digits in a client that keeps numbers as doubles; the ticket number stays a number. Empty
// columns become JSON null, so the keys are present in every answer.
json ticket_json(const store::Row& r, Names& names) {
  const auto assignee = r.opt_integer("assignee_user_id");
  auto opt = [&](const char* col) { return r.is_null(col) ? json(nullptr) : json(r.text(col)); };
  return {{"id", std::to_string(r.integer("id"))},
          {"no", r.integer("no")},
          {"subject", r.text("subject")},
          {"body", opt("body")},
          {"kind", r.text("kind")},
          {"category", opt("category")},
          {"priority", r.text("priority")},
          {"status", r.text("status")},
          {"created_by", std::to_string(r.integer("created_by"))},
          {"created_by_name", names.of(r.integer("created_by"))},
          {"created_at", iso_utc(r.integer("created_at"))},
          {"updated_at", iso_utc(r.integer("updated_at"))},
          {"assignee_user_id", assignee ? json(std::to_string(*assignee)) : json(nullptr)},
          {"assignee_name", assignee ? json(names.of(*assignee)) : json(nullptr)},
          {"comment_count", r.integer("comment_count")}};
}

// The ticket of the path when the caller may see it; else 404.
store::Row visible_ticket(AppContext& ctx, const Caller& c, const Request& req) {
  // A ticket of another project and someone else's support ticket fail the same WHERE clause as an
  // id that does not exist, so the three give the same answer.
  const std::int64_t id = path_id(req.param("ticketId"), kNoTicket);
  store::Params p = visible_params(c);
  p.push_back(id);
  auto row = ctx.db.query_one(std::string(kTicketSelect) + " AND t.id = ?", p);
  if (!row) throw ApiError{404, kNoTicket};
  return *row;
}

// The same condition as the comment_count subquery in kTicketSelect. If one changes without the
// other, the count no longer matches the length of the comment list.
bool sees_internal(const Caller& c, const store::Row& ticket) {
  return c.manage() && ticket.integer("created_by") != c.who.user_id;
}

// Carries the database id, which is what the ticket routes look up, not the per-project number
// shown in the message text.
std::string ticket_link(std::int64_t project_id, std::int64_t ticket_id) {
  return "/p/" + std::to_string(project_id) + "/tickets?id=" + std::to_string(ticket_id);
}

std::string number_text(std::int64_t no) { return "#" + sitelog::to_persian_digits(std::to_string(no)); }

Response categories(AppContext& ctx, const Request& req) {
  // Needs a signed-in user but no project membership, as the list is the same for all projects.
  auth::require_user(req, ctx);
  return http::json({{"categories", ticket_categories()}});
}

// Each filter adds its SQL text and its values in the same step, which keeps placeholders and
// parameters aligned. With status=open and mine=true there are 4 + 1 + 2 = 7 of both. There is no
// LIMIT, so the whole matching set is returned.
Response list_tickets(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  std::string sql = kTicketSelect;
  store::Params p = visible_params(c);
  if (auto status = req.query_value("status")) {
    if (!listed(kStatuses, *status)) throw ApiError{400, kBadStatus};
    sql += " AND t.status = ?";
    p.push_back(*status);
  }
  if (auto mine = req.query_value("mine")) {
    // Only the exact words are accepted; "false" filters nothing, just as leaving the parameter
    // out.
    if (*mine != "true" && *mine != "false") throw ApiError{400, kBadMine};
    if (*mine == "true") {
      sql += " AND (t.created_by = ? OR t.assignee_user_id = ?)";
      p.push_back(c.who.user_id);
      p.push_back(c.who.user_id);
    }
  }
  if (auto kind = req.query_value("kind")) {
    if (*kind == "support") {
      // The creator test repeats what kTicketSelect already demands of support tickets, so it
      // narrows nothing further.
      sql += " AND t.kind = 'support' AND t.created_by = ?";
      p.push_back(c.who.user_id);
    } else if (*kind == "internal") {
      sql += " AND t.kind = 'internal'";
    } else {
      throw ApiError{400, kBadKind};
    }
  }
  sql += " ORDER BY t.id DESC";
  Names names(ctx.db, c.m.project_id);
  json list = json::array();
  for (const auto& r : ctx.db.query(sql, p)) list.push_back(ticket_json(r, names));
  return http::json(list);
}

Response get_ticket(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  Names names(ctx.db, c.m.project_id);
  return http::json(ticket_json(visible_ticket(ctx, c, req), names));
}

Response create_ticket(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req, "ticket.write");
  const json body = http::json_object_body(req);
  // The kind falls back to internal when the body gives none, and the priority below to normal in
  // the same way.
  const std::string kind = text_field(body, "kind", 20, kBadKind, kBadKind).value_or("internal");
  if (kind != "internal" && kind != "support") throw ApiError{400, kBadKind};
  const auto subject = text_field(body, "subject", 200, kSubjectNotText, kSubjectTooLong);
  if (!subject || subject->empty()) throw ApiError{400, kNoSubject};
  auto text = text_field(body, "body", 10000, kBodyNotText, kBodyTooLong, false);
  // trim serves only the test: a body of blanks is stored as NULL, while any other body keeps its
  // surrounding spaces as text_field returned them.
  if (text && auth::trim(*text).empty()) text.reset();
  auto category = text_field(body, "category", 100, kBadCategory, kBadCategory);
  if (category && category->empty()) category.reset();
  if (category) {
    const auto& all = ticket_categories();
    if (std::find(all.begin(), all.end(), *category) == all.end()) throw ApiError{400, kBadCategory};
  }
  const std::string priority = text_field(body, "priority", 20, kBadPriority, kBadPriority).value_or("normal");
  if (!listed(kPriorities, priority)) throw ApiError{400, kBadPriority};
  std::optional<std::int64_t> assignee;
  // A JSON null counts as no assignee and needs no extra right. With a value, the manage right is
  // checked before the kind, so a caller without it gets 403 even for a support ticket.
  if (auto it = body.find("assignee_user_id"); it != body.end() && !it->is_null()) {
    if (!c.manage()) throw ApiError{403, kNoManage};
    if (kind != "internal") throw ApiError{400, kAssignSupport};
    assignee = user_id_of(*it);
    // The test for an empty assignee comes first, so it is not dereferenced when user_id_of yields
    // nothing. A member whose status is not 'active' is refused like a stranger.
    if (!assignee || !ctx.db.query_one("SELECT 1 AS ok FROM project_members WHERE project_id = ? AND user_id = ? AND "
                                       "status = 'active'",
                                       {c.m.project_id, *assignee}))
      throw ApiError{400, kBadAssignee};
  }

  std::int64_t id = 0;
  const std::int64_t now = ctx.clock.now_ms();
  auto value = [](const std::optional<std::string>& s) { return s ? store::Value(*s) : store::Value(nullptr); };
  ctx.db.transaction([&] {
    // The counter is keyed by project, for example "ticket:5" for project 5, and both kinds draw
    // from it. Members may thus see gaps in the numbers where others' support tickets lie.
    const std::int64_t no = next_number(ctx.db, "ticket:" + std::to_string(c.m.project_id));
    id = ctx.db
             .query_one(
                 "INSERT INTO tickets (project_id, no, kind, subject, body, category, priority, status, created_by, "
                 "assignee_user_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'open', ?, ?, ?, ?) RETURNING id",
                 {c.m.project_id, no, kind, *subject, value(text), value(category), priority, c.who.user_id,
                  assignee ? store::Value(*assignee) : store::Value(nullptr), now, now})
             ->integer("id");
    // Assigning a ticket to oneself sends no notification.
    if (assignee && *assignee != c.who.user_id)
      notifications::notify(ctx, *assignee, "تیکت " + number_text(no) + " به شما واگذار شد", {},
                            ticket_link(c.m.project_id, id));
    // The nullptr stands where set_status passes the old state, as a new ticket has none. Body,
    // category, priority and assignee are not part of the record.
    ctx.recorder.record({c.m.project_id, c.who.user_id, "ticket.create", "ticket", std::to_string(id), nullptr,
                         json{{"no", no}, {"kind", kind}, {"subject", *subject}}},
                        now);
  });
  store::Params p = visible_params(c);
  p.push_back(id);
  Names names(ctx.db, c.m.project_id);
  // The result is dereferenced unchecked: the caller is the creator, and the WHERE clause lets
  // creators see their tickets of either kind.
  return http::json(ticket_json(*ctx.db.query_one(std::string(kTicketSelect) + " AND t.id = ?", p), names), 201);
}

// Asks only for ticket.read at the door; the creator, the assignee or a ticket.manage holder may
// then change the status. Any listed status may follow any other, and setting the current one
// again still moves updated_at and adds a record.
Response set_status(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const store::Row t = visible_ticket(ctx, c, req);
  const json body = http::json_object_body(req);
  const std::string status = text_field(body, "status", 20, kBadStatus, kBadStatus).value_or("");
  if (!listed(kStatuses, status)) throw ApiError{400, kBadStatus};
  // An unassigned ticket yields an empty optional, which never equals one holding a user id, so no
  // separate null check is needed.
  const bool involved = t.integer("created_by") == c.who.user_id ||
                        t.opt_integer("assignee_user_id") == std::optional<std::int64_t>(c.who.user_id);
  if (!involved && !c.manage()) throw ApiError{403, kNoStatusRight};
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    ctx.db.exec("UPDATE tickets SET status = ?, updated_at = ? WHERE id = ?", {status, now, t.integer("id")});
    ctx.recorder.record({c.m.project_id, c.who.user_id, "ticket.status", "ticket", std::to_string(t.integer("id")),
                         json{{"status", t.text("status")}}, json{{"status", status}}},
                        now);
  });
  Names names(ctx.db, c.m.project_id);
  // Read again so the answer carries the new status and updated_at; t still holds the old values.
  // Visibility does not depend on status, so the change cannot hide the ticket.
  return http::json(ticket_json(visible_ticket(ctx, c, req), names));
}

// Gives the author's name but not their id, unlike ticket_json, which gives both for the creator.
json comment_json(const store::Row& r, Names& names) {
  return {{"id", std::to_string(r.integer("id"))},
          {"author_name", names.of(r.integer("author_id"))},
          {"body", r.text("body")},
          {"internal", r.integer("internal") != 0},
          {"from_support", r.integer("from_support") != 0},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

Response list_comments(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const store::Row t = visible_ticket(ctx, c, req);
  std::string sql = "SELECT id, author_id, body, internal, from_support, created_at FROM ticket_comments WHERE ticket_id = ?";
  // Callers without the right get the list without internal notes and no hint that some were left
  // out; comment_count leaves them out too.
  if (!sees_internal(c, t)) sql += " AND internal = 0";
  sql += " ORDER BY id";
  Names names(ctx.db, c.m.project_id);
  json list = json::array();
  for (const auto& r : ctx.db.query(sql, {t.integer("id")})) list.push_back(comment_json(r, names));
  return http::json(list);
}

Response add_comment(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req, "ticket.write");
  const store::Row t = visible_ticket(ctx, c, req);
  const json body = http::json_object_body(req);
  const auto text = text_field(body, "body", 10000, kMessageNotText, kMessageTooLong, false);
  if (!text || auth::trim(*text).empty()) throw ApiError{400, kNoMessage};
  bool internal = false;
  // A missing or null flag means an ordinary message; strings and numbers such as "true" or 1 are
  // refused rather than converted.
  if (auto it = body.find("internal"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) throw ApiError{400, kBadInternal};
    internal = it->get<bool>();
  }
  // Together these two tests refuse whoever sees_internal would turn away, so nobody can write a
  // note they could not read back. They are kept apart to give each case its own status and text.
  if (internal && !c.manage()) throw ApiError{403, kNoManage};
  if (internal && t.integer("created_by") == c.who.user_id) throw ApiError{400, kOwnNote};

  const std::int64_t ticket_id = t.integer("id");
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO ticket_comments (ticket_id, author_id, body, internal, from_support, created_at) "
                 "VALUES (?, ?, ?, ?, 0, ?) RETURNING id",
                 {ticket_id, c.who.user_id, *text, static_cast<std::int64_t>(internal ? 1 : 0), now})
             ->integer("id");
    // Uses the same now as the comment's created_at, so the two times agree.
    ctx.db.exec("UPDATE tickets SET updated_at = ? WHERE id = ?", {now, ticket_id});
    // The creator and the assignee hear of a message they may see, never of their own.
    std::vector<std::int64_t> to{t.integer("created_by")};
    // When the creator is also the assignee the list keeps one entry, so that user is not notified
    // twice.
    if (auto a = t.opt_integer("assignee_user_id"); a && *a != to.front()) to.push_back(*a);
    for (std::int64_t user : to) {
      if (user == c.who.user_id) continue;
      // Rights are looked up at the time of the message, since the creator or assignee may have
      // left the project or lost ticket.read after the ticket was made.
      auto m = membership_of(ctx, c.m.project_id, user);
      if (!m || !m->has("ticket.read")) continue;
      // The rule of sees_internal applied to the recipient. Say user 7 created the ticket, 9 is
      // assigned and 12 writes a note: 7 is skipped, and 9 is notified only with ticket.manage.
      if (internal && (!m->has("ticket.manage") || user == t.integer("created_by"))) continue;
      notifications::notify(ctx, user, "پیام تازه در تیکت " + number_text(t.integer("no")), {},
                            ticket_link(c.m.project_id, ticket_id));
    }
  });
  Names names(ctx.db, c.m.project_id);
  return http::json(
      comment_json(*ctx.db.query_one("SELECT id, author_id, body, internal, from_support, created_at FROM "
                                     "ticket_comments WHERE id = ?",
                                     {id}),
                   names),
      201);
}

}  // namespace

// Labels are matched exactly and stored as text in the ticket row. Rewording one leaves older
// tickets with the former label, which create_ticket then no longer accepts. The static vector is
// built once, so the returned reference stays valid for callers.
const std::vector<std::string>& ticket_categories() {
  static const std::vector<std::string> kCategories = {
      "ایمنی",        "کیفیت و اجرا", "ماشین‌آلات", "مصالح و انبار", "نقشه و مدارک فنی",
      "پیمانکاران",   "نرم‌افزار",    "سایر",
  };
  return kCategories;
}

void register_ticket_routes(http::Router& router, AppContext& ctx) {
  // The handlers copy this pointer, so the context must outlive the router that holds them.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/tickets";
  router.add("GET", "/api/v1/ticket-categories", [c](const Request& r) { return categories(*c, r); });
  router.add("GET", base, [c](const Request& r) { return list_tickets(*c, r); });
  router.add("POST", base, [c](const Request& r) { return create_ticket(*c, r); });
  router.add("GET", base + "/{ticketId}", [c](const Request& r) { return get_ticket(*c, r); });
  router.add("POST", base + "/{ticketId}/status", [c](const Request& r) { return set_status(*c, r); });
  router.add("GET", base + "/{ticketId}/comments", [c](const Request& r) { return list_comments(*c, r); });
  router.add("POST", base + "/{ticketId}/comments", [c](const Request& r) { return add_comment(*c, r); });
}

}  // namespace sv::office
