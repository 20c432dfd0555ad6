/*
 * Answers the member list of a project and makes the two changes to it: adding someone and
 * altering a row. Each handler turns the request into a signed-in user, then into that user's
 * Membership in the project, and takes the project id for its SQL from that Membership. The two
 * writes check the body first, then read the current row, change it and record the change inside a
 * single transaction call. After it they read the member again, so the answer shows what is
 * stored.
 */
#include "team/members.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "orgs/orgs.hpp"
#include "projects/roles.hpp"
#include "store/database.hpp"

namespace sv::team {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

// Three of these texts are taken from auth and projects, so the same mistake reads the same there
// and here.
constexpr const char* kBadPhone = auth::kInvalidPhone;
constexpr const char* kBadRole = projects::kUnknownRole;
constexpr const char* kBadStatus = "وضعیت باید «فعال» یا «غیرفعال» باشد";
constexpr const char* kNameTooLong = auth::kDisplayNameTooLong;
constexpr const char* kNoSuchUser = "کاربری با این شماره در سامانه نیست؛ از «دعوتِ همکار» استفاده کنید";
constexpr const char* kAlreadyMember = "این نفر از قبل عضو این پروژه است";
constexpr const char* kMemberNotFound = "عضو پیدا نشد";
constexpr const char* kOwnRow = "نقش یا وضعیتِ خودتان را نمی‌توانید تغییر دهید";
constexpr const char* kNothingToChange = "نام، نقش یا وضعیت را بفرستید";
constexpr const char* kBeyondOwn = "این نقش دسترسی‌هایی دارد که خودتان ندارید";
constexpr std::size_t kMaxDisplayName = 80;

// The name set for this project wins over the user's own, and empty text stands in when both are
// null, so display_name is never null here. Ends in a space because callers append their WHERE
// clause directly.
constexpr const char* kMemberSelect =
    "SELECT pm.id, pm.user_id, COALESCE(pm.display_name, u.display_name, '') AS display_name, u.phone, pm.role_key, "
    "pm.status FROM project_members pm JOIN users u ON u.id = pm.user_id ";

// At most 18 digits: the largest, 999999999999999999, fits in an int64, so the std::stoll that
// follows cannot throw out_of_range. Signs, spaces and empty text are refused too.
bool decimal_id(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

json member_json(const store::Row& r) {
  return json{{"id", std::to_string(r.integer("id"))},   {"user_id", std::to_string(r.integer("user_id"))},
              {"display_name", r.text("display_name")}, {"phone", r.text("phone")},
              {"role_key", r.text("role_key")},         {"status", r.text("status")}};
}

// Dereferences the result without a test, so the id must belong to an existing row; both callers
// pass one they have just written or found.
json load_member(AppContext& ctx, std::int64_t id) {
  return member_json(*ctx.db.query_one(std::string(kMemberSelect) + "WHERE pm.id = ?", {id}));
}

// Checks only that the role exists. Whether this manager may give it is the business of
// require_assignable.
std::string role_key_of(const json& body) {
  std::string key = auth::trim(http::required_string(body, "role_key"));
  if (!projects::find_role(key)) throw ApiError{400, kBadRole};
  return key;
}

}  // namespace

// Looks the role up as this project has it, then narrows its keys to those the organisation's
// package leaves in force. A masked key does not stand in the way: for a role with keys A and B in
// a package that allows only A, the manager needs A alone.
void require_assignable(AppContext& ctx, const projects::Membership& manager, std::string_view role_key) {
  const auto role = projects::project_role(ctx.db, manager.project_id, role_key);
  if (!role) throw ApiError{400, kBadRole};
  for (const auto& key : projects::in_force(role->keys, projects::org_package(ctx.db, manager.org_id)))
    if (!manager.has(key)) throw ApiError{403, kBeyondOwn};
}

Response list_members(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"));
  json list = json::array();
  // There is no filter on status, so inactive members are listed too and status tells them apart.
  // Someone who comes back keeps the old row, and with it the old place in the list.
  for (const auto& r : ctx.db.query(std::string(kMemberSelect) + "WHERE pm.project_id = ? ORDER BY pm.id", {m.project_id}))
    list.push_back(member_json(r));
  return http::json(list);
}

Response add_member(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.manage");
  const json body = http::json_object_body(req);
  // Normalised before the lookup because users.phone is matched by plain equality: "+98 912 123
  // 4567" has to become "09121234567" to find its user.
  const std::string phone = auth::normalize_phone(http::required_string(body, "phone"));
  if (!auth::is_valid_mobile(phone)) throw ApiError{400, kBadPhone};
  const std::string role_key = role_key_of(body);
  // Adding gives out the role's keys on both paths below, so this check has no condition, unlike
  // the one in update_member.
  require_assignable(ctx, m, role_key);

  // Declared outside the lambda because load_member needs it after the transaction.
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    const std::int64_t now = ctx.clock.now_ms();
    auto user = ctx.db.query_one("SELECT id FROM users WHERE phone = ?", {phone});
    if (!user) throw ApiError{404, kNoSuchUser};
    const std::int64_t user_id = user->integer("id");
    auto existing = ctx.db.query_one("SELECT id, role_key, status FROM project_members WHERE project_id = ? AND user_id = ?",
                                     {m.project_id, user_id});
    // Stays null for a first-time member, so the log entry then has no old state.
    json before = nullptr;
    if (existing) {
      if (existing->text("status") == "active") throw ApiError{409, kAlreadyMember};
      // A former member comes back in the same row, with the role given now.
      id = existing->integer("id");
      before = json{{"role_key", existing->text("role_key")}, {"status", existing->text("status")}};
      // display_name is left alone, so a name set for this project earlier comes back with the
      // member.
      ctx.db.exec("UPDATE project_members SET role_key = ?, status = 'active' WHERE id = ?", {role_key, id});
    } else {
      id = ctx.db
               .query_one(
                   "INSERT INTO project_members (project_id, user_id, role_key, status, created_at) "
                   "VALUES (?, ?, ?, 'active', ?) RETURNING id",
                   {m.project_id, user_id, role_key, now})
               ->integer("id");
    }
    // Runs for new and returning members alike, with the organisation the project belongs to.
    orgs::ensure_member(ctx.db, m.org_id, user_id, now);
    ctx.recorder.record({m.project_id, who.user_id, "member.add", "member", std::to_string(id), std::move(before),
                         json{{"user_id", std::to_string(user_id)}, {"role_key", role_key}, {"status", "active"}}},
                        now);
  });
  return http::json(load_member(ctx, id), 201);
}

// Fields that are not sent keep their stored value. A role's keys are checked when the result is
// an active member whose role changed or who was not active before; a role given to someone who
// stays inactive is checked once they are activated.
Response update_member(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.manage");
  const std::string& raw = req.param("memberId");
  // Must come before std::stoll. A malformed id gets the same 404 as an unknown one.
  if (!decimal_id(raw)) throw ApiError{404, kMemberNotFound};
  const std::int64_t id = std::stoll(raw);
  const json body = http::json_object_body(req);

  // display_name: text sets the name shown in this project (empty text too); null goes
  // back to the user's own name.
  std::optional<std::optional<std::string>> name_change;
  // The outer optional says whether the key was sent, the inner one whether it held text.
  // {"display_name": null} gives a set outer with an empty inner, while a body without the key
  // leaves the outer empty.
  if (http::has_key(body, "display_name")) {
    std::optional<std::string> given = http::optional_string(body, "display_name");
    if (given) {
      *given = auth::trim(*given);
      // Counts characters, not bytes: 80 Persian letters take 160 bytes in UTF-8 and still pass.
      if (auth::utf8_length(*given) > kMaxDisplayName) throw ApiError{400, kNameTooLong};
    }
    name_change = std::move(given);
  }
  std::optional<std::string> role_key;
  if (http::has_key(body, "role_key")) role_key = role_key_of(body);
  const auto status = http::optional_string(body, "status");
  if (status && *status != "active" && *status != "inactive") throw ApiError{400, kBadStatus};
  if (!name_change && !role_key && !status) throw ApiError{400, kNothingToChange};

  ctx.db.transaction([&] {
    // The project_id condition keeps a manager from reaching a member of another project by its
    // id; such an id ends in the 404 below.
    auto target = ctx.db.query_one(
        "SELECT user_id, display_name, role_key, status FROM project_members WHERE id = ? AND project_id = ?",
        {id, m.project_id});
    if (!target) throw ApiError{404, kMemberNotFound};
    const bool own = target->integer("user_id") == who.user_id;
    const std::string old_role = target->text("role_key"), old_status = target->text("status");
    const std::string new_role = role_key.value_or(old_role), new_status = status.value_or(old_status);
    // Compares values, not which fields were sent, so repeating one's own current role is
    // accepted, and so is changing one's own name.
    if (own && (new_role != old_role || new_status != old_status)) throw ApiError{403, kOwnRow};
    // Giving a role, or bringing someone back with theirs, hands out its keys.
    if (new_status == "active" && (new_role != old_role || old_status != "active")) require_assignable(ctx, m, new_role);

    // Collect only the fields that really change; they become the two sides of the log entry.
    json before = json::object(), after = json::object();
    const auto old_name = target->opt_text("display_name");
    const std::optional<std::string> new_name = name_change ? *name_change : old_name;
    if (new_name != old_name) {
      before["display_name"] = old_name ? json(*old_name) : json(nullptr);
      after["display_name"] = new_name ? json(*new_name) : json(nullptr);
    }
    if (new_role != old_role) {
      before["role_key"] = old_role;
      after["role_key"] = new_role;
    }
    if (new_status != old_status) {
      before["status"] = old_status;
      after["status"] = new_status;
    }
    // Nothing differs: no update and no log entry, but the caller still gets the member with a
    // 200.
    if (after.empty()) return;
    // A null stored here makes kMemberSelect fall back to the user's own name; empty text would be
    // shown as it is.
    store::Value stored_name = nullptr;
    if (new_name) stored_name = *new_name;
    ctx.db.exec("UPDATE project_members SET display_name = ?, role_key = ?, status = ? WHERE id = ?",
                {stored_name, new_role, new_status, id});
    // Added only after the test for an empty diff, which could otherwise never be true.
    before["user_id"] = after["user_id"] = std::to_string(target->integer("user_id"));
    ctx.recorder.record({m.project_id, who.user_id, "member.update", "member", std::to_string(id), std::move(before),
                         std::move(after)},
                        ctx.clock.now_ms());
  });
  return http::json(load_member(ctx, id));
}

}  // namespace sv::team
