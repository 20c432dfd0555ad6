/*
 * Stores approval chains and walks requests through them over HTTP. A chain is an ordered list of
 * step codes, and a request takes a copy of that list when it is created, with current_step as an
 * index into the copy. Each handler resolves the caller through caller_of before it reads or
 * checks anything else. The writing handlers validate first, then make their row changes and the
 * audit record in one transaction, which for requests also holds the notifications. The same role
 * table drives chain validation, the choice of whom to notify and the check on who may decide.
 */
#include "office/approvals.hpp"

#include <algorithm>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "notifications/notifications.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoChain = "زنجیرهٔ تأیید پیدا نشد";
// Also handed to path_id, so a malformed id, an unknown id and an id from another project give the
// same 404.
constexpr const char* kNoRequest = "درخواست تأیید پیدا نشد";
constexpr const char* kNoName = "نام زنجیره لازم است";
constexpr const char* kNameNotText = "نام زنجیره باید متن باشد";
constexpr const char* kNameTooLong = "نام زنجیره حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kBadSteps = "گام‌ها باید فهرستی از ۱ تا ۸ نقش باشند";
constexpr const char* kBadStep = "گام ناشناخته است";
constexpr const char* kRepeatedStep = "هر نقش فقط یک بار در زنجیره می‌آید";
constexpr const char* kNoManage = "ساخت زنجیرهٔ تأیید به دسترسی مدیریت پروژه نیاز دارد";
constexpr const char* kNoTitle = "موضوع لازم است";
constexpr const char* kTitleNotText = "موضوع باید متن باشد";
constexpr const char* kTitleTooLong = "موضوع حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kNoChainId = "زنجیره را انتخاب کنید";
constexpr const char* kBadAction = "اقدام باید تأیید یا رد باشد";
constexpr const char* kCommentNotText = "توضیح باید متن باشد";
constexpr const char* kCommentTooLong = "توضیح حداکثر ۱۰۰۰ نویسه باشد";
constexpr const char* kDecided = "این درخواست پیش‌تر تأیید یا رد شده است";
constexpr const char* kOwnRequest = "درخواستی را که خودتان ثبت کرده‌اید نمی‌توانید تأیید یا رد کنید";
// Differs from kDecided in when it is found out: kDecided comes from the row read before the
// transaction, this one from the guarded UPDATE inside it.
constexpr const char* kMoved = "این گام هم‌زمان با اقدام شما تصمیم گرفته شد؛ صفحه را تازه کنید";
constexpr const char* kBadStatus = "وضعیت درخواست نامعتبر است";

// The text of kBadSteps spells this limit out, so the two must change together.
constexpr std::size_t kMaxSteps = 8;

// One role at most per code; a code without a role cannot be a step (nobody could decide it).
constexpr ApprovalStepRole kStepRoles[] = {
    {"supervisor", "سرپرست کارگاه", "supervisor"},
    {"pm", "مدیر پروژه", "manager"},
    {"project_control", "کنترل پروژه", ""},
    {"office_engineer", "مهندس دفتر فنی", "engineer"},
    {"assistant", "کمک‌سرپرست", ""},
    {"warehouse", "انباردار", ""},
    {"hse", "افسر HSE", "hse_officer"},
    {"qc", "کنترل کیفیت", ""},
};

struct Caller {
  auth::CurrentUser who;
  projects::Membership m;
};

// approval.read is the floor for all the routes here; create_chain asks for project.manage on top
// of it.
Caller caller_of(AppContext& ctx, const Request& req) {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "approval.read");
  return {who, std::move(m)};
}

// Keeps the stored order, because current_step indexes the result. The text was written by
// create_chain after its checks; anything that is not an array of strings makes the JSON library
// throw.
std::vector<std::string> steps_of(const std::string& steps_json) {
  std::vector<std::string> out;
  for (const auto& s : json::parse(steps_json)) out.push_back(s.get<std::string>());
  return out;
}

// Falls back to the code itself, so a stored step whose code has left the table still shows as
// something.
std::string title_of(std::string_view code) {
  const auto* r = approval_step_role(code);
  return r ? std::string(r->title) : std::string(code);
}

// Same length and order as steps, so the page can pair steps and steps_fa by index.
json titles_of(const std::vector<std::string>& steps) {
  json out = json::array();
  for (const auto& s : steps) out.push_back(title_of(s));
  return out;
}

// The separator goes in front of each title but the first, so one title comes out unchanged and
// two come out with a single Persian comma between them.
std::string joined(const std::vector<std::string>& titles) {
  std::string out;
  for (const auto& t : titles) out += (out.empty() ? "" : "، ") + t;
  return out;
}

std::string approvals_link(std::int64_t project_id) { return "/p/" + std::to_string(project_id) + "/approvals"; }

json chain_json(const store::Row& r) {
  const auto steps = steps_of(r.text("steps_json"));
  return {{"id", std::to_string(r.integer("id"))},
          {"name", r.text("name")},
          {"steps", steps},
          {"steps_fa", titles_of(steps)},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

// Ends inside the WHERE clause so that callers can append " AND ..." or an ORDER BY; the project
// id is always the first parameter. The steps come from the request's own copy, while only the
// name is taken from the chain.
constexpr const char* kRequestSelect =
    "SELECT r.id, r.chain_id, r.title, r.steps_json, r.status, r.current_step, r.created_by, r.created_at, "
    "r.updated_at, c.name AS chain_name FROM approval_requests r JOIN approval_chains c ON c.id = r.chain_id "
    "WHERE r.project_id = ?";

json request_json(const store::Row& r, Names& names) {
  const auto steps = steps_of(r.text("steps_json"));
  const std::string status = r.text("status");
  const std::int64_t step = r.integer("current_step");
  std::string awaiting;
  // An approved request has current_step one past the end: after both steps of a two-step chain it
  // is 2, and steps[2] does not exist. The status and range tests keep that index from being used,
  // and the field stays an empty string.
  if (status == "pending" && step >= 0 && step < static_cast<std::int64_t>(steps.size())) awaiting = title_of(steps[step]);
  return {{"id", std::to_string(r.integer("id"))},
          {"title", r.text("title")},
          {"chain_id", std::to_string(r.integer("chain_id"))},
          {"chain_name", r.text("chain_name")},
          {"status", status},
          {"current_step", step},
          {"awaiting_role_fa", awaiting},
          {"steps", steps},
          {"steps_fa", titles_of(steps)},
          {"created_by", std::to_string(r.integer("created_by"))},
          {"created_by_name", names.of(r.integer("created_by"))},
          {"created_at", iso_utc(r.integer("created_at"))},
          {"updated_at", iso_utc(r.integer("updated_at"))}};
}

// The project id is part of the lookup, so a request of another project is not found even when its
// id exists.
std::optional<store::Row> request_row(AppContext& ctx, std::int64_t project_id, std::int64_t id) {
  return ctx.db.query_one(std::string(kRequestSelect) + " AND r.id = ?", {project_id, id});
}

// The one shape returned by get, create and act: the request's fields plus its decisions. The
// writing handlers call it after their transaction, so the answer is read back from the database.
json full_request(AppContext& ctx, std::int64_t project_id, std::int64_t id) {
  auto row = request_row(ctx, project_id, id);
  if (!row) throw ApiError{404, kNoRequest};
  Names names(ctx.db, project_id);
  json out = request_json(*row, names);
  json actions = json::array();
  // Needs no project condition, since request_row has already tied the id to the project.
  for (const auto& a : ctx.db.query(
           "SELECT step, action, comment, actor_id, at FROM approval_actions WHERE request_id = ? ORDER BY step, id",
           {id}))
    actions.push_back({{"step", a.integer("step")},
                       {"action", a.text("action")},
                       {"comment", a.is_null("comment") ? json(nullptr) : json(a.text("comment"))},
                       {"actor_name", names.of(a.integer("actor_id"))},
                       {"at", iso_utc(a.integer("at"))}});
  out["actions"] = std::move(actions);
  return out;
}

Response list_chains(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  json list = json::array();
  for (const auto& r : ctx.db.query(
           "SELECT id, name, steps_json, created_at FROM approval_chains WHERE project_id = ? ORDER BY id",
           {c.m.project_id}))
    list.push_back(chain_json(r));
  return http::json(list);
}

Response create_chain(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  if (!c.m.has("project.manage")) throw ApiError{403, kNoManage};
  const json body = http::json_object_body(req);
  // A missing name, a null and an empty string all end in the same 400 on the next line.
  const auto name = text_field(body, "name", 200, kNameNotText, kNameTooLong);
  if (!name || name->empty()) throw ApiError{400, kNoName};
  auto it = body.find("steps");
  // Refusing an empty list here is what lets create_request take steps.front() and act read step 0
  // without a check of their own.
  if (it == body.end() || !it->is_array() || it->empty() || it->size() > kMaxSteps) throw ApiError{400, kBadSteps};
  std::vector<std::string> steps;
  for (const auto& s : *it) {
    if (!s.is_string()) throw ApiError{400, kBadStep};
    const std::string code = s.get<std::string>();
    const auto* role = approval_step_role(code);
    if (!role) throw ApiError{400, kBadStep};
    // Being in the table is not enough: "project_control" is a known code with an empty role_key,
    // so it passes the lookup above and is refused here with its title in the message.
    if (role->role_key.empty())
      throw ApiError{400, "«" + std::string(role->title) + "» نقشی در پروژه ندارد و نمی‌تواند گام زنجیره باشد"};
    // A linear search is enough, as the list holds at most kMaxSteps codes.
    if (std::find(steps.begin(), steps.end(), code) != steps.end()) throw ApiError{400, kRepeatedStep};
    steps.push_back(code);
  }
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  // The audit record is made inside the transaction, so a failure there does not leave a chain
  // without its entry.
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO approval_chains (project_id, name, steps_json, created_by, created_at) "
                 "VALUES (?, ?, ?, ?, ?) RETURNING id",
                 {c.m.project_id, *name, json(steps).dump(), c.who.user_id, now})
             ->integer("id");
    ctx.recorder.record({c.m.project_id, c.who.user_id, "approval.chain_create", "approval_chain", std::to_string(id),
                         nullptr, json{{"name", *name}, {"steps", steps}}},
                        now);
  });
  // Reads the row back so that the answer goes through chain_json and matches an item of
  // list_chains.
  return http::json(chain_json(*ctx.db.query_one(
                        "SELECT id, name, steps_json, created_at FROM approval_chains WHERE id = ?", {id})),
                    201);
}

Response list_requests(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  std::string sql = kRequestSelect;
  // Values must be pushed in the order of the question marks: the project id from kRequestSelect
  // first, then the status if one is given.
  store::Params p{c.m.project_id};
  if (auto status = req.query_value("status")) {
    // An unknown status is a 400, not an empty list, so a mistyped filter does not look like a
    // project without requests.
    if (*status != "pending" && *status != "approved" && *status != "rejected") throw ApiError{400, kBadStatus};
    sql += " AND r.status = ?";
    p.push_back(*status);
  }
  sql += " ORDER BY r.id DESC";
  // One Names for the whole list: the team is loaded once instead of once per request.
  Names names(ctx.db, c.m.project_id);
  json list = json::array();
  for (const auto& r : ctx.db.query(sql, p)) list.push_back(request_json(r, names));
  return http::json(list);
}

Response get_request(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  return http::json(full_request(ctx, c.m.project_id, path_id(req.param("approvalId"), kNoRequest)));
}

// Tells the step's eligible members it is their turn; with none, tells the requester
// the request cannot go on, so it never waits unnoticed.
void announce_step(AppContext& ctx, std::int64_t project_id, std::int64_t requester, const std::string& title,
                   const std::string& code) {
  // The requester is left out of this list, so if they are the only holder of the role it comes
  // back empty and they get the second notice below.
  const auto who = eligible_approvers(ctx, project_id, code, requester);
  const std::string link = approvals_link(project_id);
  for (std::int64_t user : who) notifications::notify(ctx, user, "درخواست تأیید در انتظار شما", title, link);
  if (who.empty())
    notifications::notify(ctx, requester, "درخواست تأیید شما کسی را برای گام «" + title_of(code) + "» ندارد",
                          title, link);
}

Response create_request(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const json body = http::json_object_body(req);
  const auto title = text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  auto it = body.find("chain_id");
  if (it == body.end() || it->is_null()) throw ApiError{400, kNoChainId};
  // Used here for a chain id: it accepts a positive integer as a number or as decimal text.
  // Anything else gets the same 404 as a chain that does not exist.
  const auto chain_id = user_id_of(*it);
  if (!chain_id) throw ApiError{404, kNoChain};
  // The project condition keeps a request from being raised on another project's chain.
  auto chain = ctx.db.query_one("SELECT id, steps_json FROM approval_chains WHERE id = ? AND project_id = ?",
                                {*chain_id, c.m.project_id});
  if (!chain) throw ApiError{404, kNoChain};
  const auto steps = steps_of(chain->text("steps_json"));
  // Checks the whole chain before anything is written, not just the first step, and collects the
  // titles so that one answer names every step that would get stuck. Membership can still change
  // afterwards; announce_step deals with that when a later step is reached.
  std::vector<std::string> empty;
  for (const auto& s : steps)
    if (eligible_approvers(ctx, c.m.project_id, s, c.who.user_id).empty()) empty.push_back(title_of(s));
  if (!empty.empty())
    throw ApiError{409, "برای این گام‌ها عضو فعالی جز شما نیست که تصمیم بگیرد: " + joined(empty)};

  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    // Copies the chain's steps_json into the request. Decisions and titles are worked out from
    // this copy, so they do not depend on the chain row's steps after this point.
    id = ctx.db
             .query_one(
                 "INSERT INTO approval_requests (project_id, chain_id, title, steps_json, status, current_step, "
                 "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, 'pending', 0, ?, ?, ?) RETURNING id",
                 {c.m.project_id, *chain_id, *title, chain->text("steps_json"), c.who.user_id, now, now})
             ->integer("id");
    ctx.recorder.record({c.m.project_id, c.who.user_id, "approval.create", "approval_request", std::to_string(id),
                         nullptr, json{{"title", *title}, {"chain_id", std::to_string(*chain_id)}}},
                        now);
    // Comes last in the transaction, so an exception while notifying also undoes the insert.
    announce_step(ctx, c.m.project_id, c.who.user_id, *title, steps.front());
  });
  return http::json(full_request(ctx, c.m.project_id, id), 201);
}

// Decides the current step. The checks run on a row read before the transaction, so they give
// precise errors but do not settle a race; the UPDATE repeats the status and step conditions for
// that.
Response act(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const std::int64_t id = path_id(req.param("approvalId"), kNoRequest);
  auto row = request_row(ctx, c.m.project_id, id);
  if (!row) throw ApiError{404, kNoRequest};
  const json body = http::json_object_body(req);
  // An absent action becomes "" and fails the test below, so missing, too long and unknown actions
  // share one message.
  const std::string action = text_field(body, "action", 20, kBadAction, kBadAction).value_or("");
  if (action != "approve" && action != "reject") throw ApiError{400, kBadAction};
  auto comment = text_field(body, "comment", 1000, kCommentNotText, kCommentTooLong);
  // An empty comment is stored as NULL, the same as none given.
  if (comment && comment->empty()) comment.reset();

  if (row->text("status") != "pending") throw ApiError{409, kDecided};
  const std::int64_t requester = row->integer("created_by");
  // Tested before the role, so a requester who also holds the step's role is still refused.
  if (requester == c.who.user_id) throw ApiError{403, kOwnRequest};
  const auto steps = steps_of(row->text("steps_json"));
  const std::int64_t step = row->integer("current_step");
  // at() throws if the stored index lies outside the list, instead of reading past its end.
  const std::string& code = steps.at(static_cast<std::size_t>(step));
  const auto* role = approval_step_role(code);
  // Matches the caller's role against the same table that eligible_approvers uses, so those who
  // are notified are those who may act. The empty role_key test stops a step without a role from
  // matching a member whose role is empty.
  if (!role || role->role_key.empty() || c.m.role_key != role->role_key)
    throw ApiError{403, "تصمیم این گام با «" + title_of(code) + "» است"};

  // With three steps, approving step 2 gives 2 + 1 == 3, so the status becomes approved and next
  // is 3. Approving step 0 leaves it pending with next 1, and rejecting step 1 gives rejected with
  // next still 1.
  const bool last = step + 1 == static_cast<std::int64_t>(steps.size());
  const std::string status = action == "reject" ? "rejected" : (last ? "approved" : "pending");
  // An approval moves on (past the last step once approved); a rejection stays on its step.
  const std::int64_t next = action == "approve" ? step + 1 : step;
  const std::string title = row->text("title");
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    // The move lands only from the state the checks saw: a second decision on the step finds none.
    if (ctx.db.query("UPDATE approval_requests SET status = ?, current_step = ?, updated_at = ? "
                     "WHERE id = ? AND status = 'pending' AND current_step = ? RETURNING id",
                     {status, next, now, id, step})
            .empty())
      throw ApiError{409, kMoved};
    // Stores the step that was decided, not the one the request moves to. It follows the UPDATE so
    // that the losing one of two decisions throws before it adds an action.
    ctx.db.exec(
        "INSERT INTO approval_actions (request_id, step, action, comment, actor_id, at) VALUES (?, ?, ?, ?, ?, ?)",
        {id, step, action, comment ? store::Value(*comment) : store::Value(nullptr), c.who.user_id, now});
    // The old status can be written as a constant because the UPDATE only matched a pending row at
    // this step.
    ctx.recorder.record({c.m.project_id, c.who.user_id, "approval." + action, "approval_request", std::to_string(id),
                         json{{"status", "pending"}, {"current_step", step}},
                         json{{"status", status}, {"current_step", next}}},
                        now);
    // The requester hears only of the final outcome; an approval in the middle goes to the next
    // step's members. There next is a valid index, since the step just approved was not the last.
    const std::string link = approvals_link(c.m.project_id);
    if (status == "approved")
      notifications::notify(ctx, requester, "درخواست تأیید شما تأیید شد", title, link);
    else if (status == "rejected")
      notifications::notify(ctx, requester, "درخواست تأیید شما رد شد", title, link);
    else
      announce_step(ctx, c.m.project_id, requester, title, steps.at(static_cast<std::size_t>(next)));
  });
  // Read after the transaction, so it may already show a later decision by someone else.
  return http::json(full_request(ctx, c.m.project_id, id));
}

}  // namespace

// The span views a constant table, so it stays valid for the whole run.
std::span<const ApprovalStepRole> approval_step_roles() { return kStepRoles; }

// The pointer goes into the constant table and callers may keep it; nullptr must be tested for
// before use.
const ApprovalStepRole* approval_step_role(std::string_view code) {
  for (const auto& r : kStepRoles)
    if (r.code == code) return &r;
  return nullptr;
}

// Works in two stages: the query finds active members with the step's role, then each one's
// membership is resolved to see whether approval.read really holds. An unknown code or one without
// a role gives an empty list, which callers treat as a step nobody can decide.
std::vector<std::int64_t> eligible_approvers(AppContext& ctx, std::int64_t project_id, std::string_view code,
                                             std::int64_t requester_id) {
  std::vector<std::int64_t> out;
  const auto* role = approval_step_role(code);
  if (!role || role->role_key.empty()) return out;
  for (const auto& r : ctx.db.query(
           "SELECT user_id FROM project_members WHERE project_id = ? AND role_key = ? AND status = 'active' "
           "ORDER BY id",
           {project_id, std::string(role->role_key)})) {
    const std::int64_t user = r.integer("user_id");
    if (user == requester_id) continue;
    // Empty when the membership is refused; such a member is skipped instead of failing the whole
    // request.
    auto m = membership_of(ctx, project_id, user);
    if (m && m->has("approval.read")) out.push_back(user);
  }
  return out;
}

std::int64_t pending_approvals(store::Database& db, std::int64_t project_id) {
  // COUNT gives one row even when nothing matches, so the result can be dereferenced directly.
  return db.query_one("SELECT COUNT(*) AS n FROM approval_requests WHERE project_id = ? AND status = 'pending'",
                      {project_id})
      ->integer("n");
}

json approvals_by_state(store::Database& db, std::int64_t project_id) {
  // GROUP BY leaves out statuses without requests; the zeros set here keep all three keys present.
  json out = {{"pending", 0}, {"approved", 0}, {"rejected", 0}};
  for (const auto& r : db.query(
           "SELECT status, COUNT(*) AS n FROM approval_requests WHERE project_id = ? GROUP BY status", {project_id}))
    out[r.text("status")] = r.integer("n");
  return out;
}

// The handlers hold a pointer to ctx, so it must outlive the router.
void register_approval_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}";
  router.add("GET", base + "/approval-chains", [c](const Request& r) { return list_chains(*c, r); });
  router.add("POST", base + "/approval-chains", [c](const Request& r) { return create_chain(*c, r); });
  router.add("GET", base + "/approvals", [c](const Request& r) { return list_requests(*c, r); });
  router.add("POST", base + "/approvals", [c](const Request& r) { return create_request(*c, r); });
  router.add("GET", base + "/approvals/{approvalId}", [c](const Request& r) { return get_request(*c, r); });
  router.add("POST", base + "/approvals/{approvalId}/act", [c](const Request& r) { return act(*c, r); });
}

}  // namespace sv::office
