/*
 * Serves the organisation endpoints: reading and changing the caller's organisation, its package
 * and its members, plus three read-only catalogues. Handlers for /me start with require_org, which
 * settles the caller, the organisation and the caller's role in it; where a role is required it is
 * checked next, and the body after that. Bad input leaves as an ApiError before anything is
 * written. Writes run in a transaction that reads the old values first, so that the audit record
 * can hold the differences as before and after.
 */
#include "orgs/routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "orgs/catalogue.hpp"
#include "orgs/orgs.hpp"
#include "projects/access.hpp"
#include "projects/project.hpp"
#include "projects/roles.hpp"
#include "store/database.hpp"

namespace sv::orgs {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoOrg = "سازمان پیدا نشد";
constexpr const char* kOnlyOwner = "فقط مالکِ سازمان می‌تواند آن را راه‌اندازی کند";
constexpr const char* kOnlyAdmin = "فقط مدیرِ سیستمِ سازمان می‌تواند این کار را بکند";
constexpr const char* kOnlyOwnerRoles = "فقط مالکِ سازمان می‌تواند مدیرِ سیستم تعیین یا برکنار کند";
constexpr const char* kOwnerRow = "مالکِ سازمان را نمی‌توان معلق یا جابه‌جا کرد";
constexpr const char* kOwnRow = "ردیفِ خودتان را نمی‌توانید تغییر دهید";
constexpr const char* kMemberNotFound = "عضو پیدا نشد";
constexpr const char* kNameMissing = "نام سازمان را وارد کنید";
constexpr const char* kNameTooLong = "نام سازمان حداکثر ۱۲۰ نویسه باشد";
constexpr const char* kBadProfessionalRole = "این نقشِ حرفه‌ای شناخته نیست";
constexpr const char* kBadModules = "فهرستِ ماژول‌ها معتبر نیست";
constexpr const char* kBadOrgRole = "اختیار در سازمان باید «مدیر سیستم» یا «عضو» باشد";
constexpr const char* kBadStatus = "وضعیت باید «فعال» یا «معلق» باشد";
constexpr const char* kNothingToChange = "اختیار یا وضعیت را بفرستید";
// Compared with auth::utf8_length, not with the byte size: a Persian letter takes two bytes in
// UTF-8, so a byte limit of 120 would stop at 60 letters.
constexpr std::size_t kMaxName = 120;

// Eighteen digits stay below the largest 64-bit value, which has nineteen, so std::stoll cannot
// overflow on a string that passes. Signs, spaces and the empty string are refused.
bool decimal_id(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller as a member of the organisation of /orgs/me.
struct Caller {
  std::int64_t user_id = 0;
  std::int64_t org_id = 0;
  std::int64_t owner_user_id = 0;
  std::string org_role;

  bool is_owner() const { return org_role == "owner"; }
  bool is_admin() const { return org_role == "owner" || org_role == "admin"; }
};

Caller require_org(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto org = current_org(ctx.db, who.user_id);
  if (!org) throw ApiError{404, kNoOrg};
  // current_org yields only an id; this read adds the role and the owner, and requires the
  // membership to be active, so a suspended one ends in the same 404 as having no organisation.
  auto row = ctx.db.query_one(
      "SELECT o.owner_user_id, m.org_role FROM organisations o "
      "JOIN org_members m ON m.org_id = o.id AND m.user_id = ? AND m.status = 'active' WHERE o.id = ?",
      {who.user_id, *org});
  if (!row) throw ApiError{404, kNoOrg};
  return Caller{who.user_id, *org, row->integer("owner_user_id"), row->text("org_role")};
}

json org_json(AppContext& ctx, const Caller& c) {
  auto row = ctx.db.query_one("SELECT name, modules_json FROM organisations WHERE id = ?", {c.org_id});
  return json{{"id", std::to_string(c.org_id)},
              {"name", row->text("name")},
              {"my_org_role", c.org_role},
              {"my_user_id", std::to_string(c.user_id)},
              {"owner_user_id", std::to_string(c.owner_user_id)},
              {"modules", Package::from_stored(row->opt_text("modules_json")).optional_keys()}};
}

json member_json(const store::Row& r) {
  return json{{"id", std::to_string(r.integer("id"))},
              {"user_id", std::to_string(r.integer("user_id"))},
              {"display_name", r.text("display_name")},
              {"phone", r.text("phone")},
              {"org_role", r.text("org_role")},
              {"professional_role_key", r.text("professional_role_key")},
              {"status", r.text("status")}};
}

// Ends in a space because callers append their WHERE clause directly.
constexpr const char* kMemberSelect =
    "SELECT m.id, m.user_id, u.display_name, u.phone, m.org_role, u.professional_role_key, m.status "
    "FROM org_members m JOIN users u ON u.id = m.user_id ";

// A list of optional module keys as sent; always-on keys are accepted and dropped.
std::vector<std::string> module_list(const json& value) {
  if (!value.is_array()) throw ApiError{400, kBadModules};
  std::vector<std::string> keys;
  for (const auto& k : value) {
    if (!k.is_string()) throw ApiError{400, kBadModules};
    const std::string key = k.get<std::string>();
    // An unknown key is refused here because Package::of would drop it silently. The key is cut
    // with utf8_prefix before it goes into the message, so a long one is not echoed whole.
    if (!find_module(key))
      throw ApiError{400, "ماژولِ «" + auth::utf8_prefix(key, 40) + "» شناخته نیست"};
    keys.push_back(key);
  }
  return keys;
}

// Takes a copy, so the caller's order survives; used to compare packages as sets, where
// ["finance", "office"] and ["office", "finance"] are equal.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

Response get_org(AppContext& ctx, const Request& req) { return http::json(org_json(ctx, require_org(ctx, req))); }

Response module_catalogue(AppContext& ctx, const Request& req) {
  // Called for its sign-in check alone; the catalogue does not depend on the user or the
  // organisation.
  auth::require_user(req, ctx);
  json list = json::array();
  for (const auto& m : modules())
    list.push_back(json{{"key", m.key}, {"title", m.title}, {"always_on", m.always_on},
                        {"permission_count", m.permissions.size()}});
  return http::json(json{{"modules", std::move(list)}});
}

Response professional_role_list(AppContext& ctx, const Request& req) {
  auth::require_user(req, ctx);
  json list = json::array();
  for (const auto& r : professional_roles()) list.push_back(json{{"key", r.key}, {"title", r.title}});
  return http::json(json{{"roles", std::move(list)}});
}

// Groups the permissions by module and takes each title from projects::permission_title; a key
// missing there would go out with an empty title.
Response permission_catalogue(AppContext& ctx, const Request& req) {
  auth::require_user(req, ctx);
  json groups = json::array();
  for (const auto& m : modules()) {
    json perms = json::array();
    for (auto key : m.permissions) perms.push_back(json{{"key", key}, {"title", projects::permission_title(key)}});
    groups.push_back(json{{"module", m.key}, {"module_title", m.title}, {"always_on", m.always_on},
                          {"permissions", std::move(perms)}});
  }
  return http::json(json{{"groups", std::move(groups)}});
}

// Handles the first set-up and later repeats alike. All fields are checked before the transaction
// opens, so a bad project name or module key changes nothing.
Response onboarding(AppContext& ctx, const Request& req) {
  const Caller c = require_org(ctx, req);
  if (!c.is_owner()) throw ApiError{403, kOnlyOwner};
  const json body = http::json_object_body(req);

  const std::string name = auth::trim(http::required_string(body, "name"));
  if (name.empty()) throw ApiError{400, kNameMissing};
  if (auth::utf8_length(name) > kMaxName) throw ApiError{400, kNameTooLong};
  std::optional<std::string> role;
  if (auto given = http::optional_string(body, "professional_role_key")) {
    // A blank key counts as not given: role stays empty and the stored role is left alone, so this
    // endpoint cannot clear it.
    std::string key = auth::trim(*given);
    if (!key.empty() && !find_professional_role(key)) throw ApiError{400, kBadProfessionalRole};
    if (!key.empty()) role = std::move(key);
  }
  // Modules left out mean the full package.
  Package package = Package::full();
  // The has_key test must come first, since operator[] on a const json has no defined result for
  // an absent key.
  if (http::has_key(body, "modules") && !body["modules"].is_null()) package = Package::of(module_list(body["modules"]));
  std::optional<std::string> first_project;
  if (auto given = http::optional_string(body, "first_project_name"))
    if (!auth::trim(*given).empty()) first_project = projects::project_name(*given);

  std::optional<std::int64_t> first_project_id;
  ctx.db.transaction([&] {
    const std::int64_t now = ctx.clock.now_ms();
    // Old values must be read before the updates below, or before and after would be equal.
    auto org = ctx.db.query_one("SELECT name, modules_json FROM organisations WHERE id = ?", {c.org_id});
    auto user = ctx.db.query_one("SELECT professional_role_key FROM users WHERE id = ?", {c.user_id});
    const Package old_package = Package::from_stored(org->opt_text("modules_json"));
    json before = json::object(), after = json::object();
    if (org->text("name") != name) {
      before["name"] = org->text("name");
      after["name"] = name;
    }
    // Compared by the modules switched on, not by column text: NULL and an array naming every
    // optional module count as the same, and so does another order.
    if (sorted(old_package.optional_keys()) != sorted(package.optional_keys())) {
      before["modules"] = old_package.optional_keys();
      after["modules"] = package.optional_keys();
    }
    if (role && user->text("professional_role_key") != *role) {
      const auto old_role = user->opt_text("professional_role_key");
      before["professional_role_key"] = old_role ? json(*old_role) : json(nullptr);
      after["professional_role_key"] = *role;
    }
    // Starts as SQL NULL, which stands for the full package; only a chosen list replaces it.
    store::Value stored = nullptr;
    if (auto s = package.stored()) stored = *s;
    ctx.db.exec("UPDATE organisations SET name = ?, modules_json = ? WHERE id = ?", {name, stored, c.org_id});
    if (role) ctx.db.exec("UPDATE users SET professional_role_key = ? WHERE id = ?", {*role, c.user_id});
    // A repeat that changes nothing leaves no audit entry, though the update above still ran.
    if (!after.empty())
      ctx.recorder.record({std::nullopt, c.user_id, "org.onboarding", "organisation", std::to_string(c.org_id),
                           std::move(before), std::move(after), c.org_id},
                          now);
    // Only the first project: a repeated finish makes no second one.
    if (first_project && !ctx.db.query_one("SELECT 1 AS x FROM projects WHERE org_id = ? LIMIT 1", {c.org_id}))
      first_project_id = projects::insert_project(ctx, c.org_id, c.user_id, *first_project, now);
  });

  json answer{{"name", name}};
  if (first_project_id) answer["first_project_id"] = std::to_string(*first_project_id);
  return http::json(answer);
}

Response set_package(AppContext& ctx, const Request& req) {
  const Caller c = require_org(ctx, req);
  if (!c.is_admin()) throw ApiError{403, kOnlyAdmin};
  const json body = http::json_object_body(req);
  // Unlike onboarding, a missing list is an error and does not mean the full package; null is
  // refused too, by module_list.
  if (!http::has_key(body, "modules")) throw ApiError{400, kBadModules};
  const Package package = Package::of(module_list(body["modules"]));

  ctx.db.transaction([&] {
    const Package old_package = projects::org_package(ctx.db, c.org_id);
    // stored() has a value here because Package::of never yields the default full package, the one
    // case without a value.
    ctx.db.exec("UPDATE organisations SET modules_json = ? WHERE id = ?", {*package.stored(), c.org_id});
    // Leaves only the lambda: the column is already written, and just the audit entry is skipped.
    // Going from NULL to all seven optional keys takes this path.
    if (sorted(old_package.optional_keys()) == sorted(package.optional_keys())) return;
    ctx.recorder.record({std::nullopt, c.user_id, "org.package", "organisation", std::to_string(c.org_id),
                         json{{"modules", old_package.optional_keys()}}, json{{"modules", package.optional_keys()}},
                         c.org_id},
                        ctx.clock.now_ms());
  });
  return http::json(org_json(ctx, c));
}

Response list_members(AppContext& ctx, const Request& req) {
  const Caller c = require_org(ctx, req);
  json list = json::array();
  for (const auto& r : ctx.db.query(std::string(kMemberSelect) + "WHERE m.org_id = ? ORDER BY m.id", {c.org_id}))
    list.push_back(member_json(r));
  return http::json(list);
}

Response update_member(AppContext& ctx, const Request& req) {
  const Caller c = require_org(ctx, req);
  if (!c.is_admin()) throw ApiError{403, kOnlyAdmin};
  const std::string& raw = req.param("memberId");
  // A malformed id gets the same 404 as an unknown one, and stoll below never sees text it cannot
  // convert.
  if (!decimal_id(raw)) throw ApiError{404, kMemberNotFound};
  const std::int64_t id = std::stoll(raw);
  const json body = http::json_object_body(req);
  const auto org_role = http::optional_string(body, "org_role");
  const auto status = http::optional_string(body, "status");
  if (!org_role && !status) throw ApiError{400, kNothingToChange};
  if (org_role && *org_role != "admin" && *org_role != "member") throw ApiError{400, kBadOrgRole};
  if (status && *status != "active" && *status != "suspended") throw ApiError{400, kBadStatus};

  ctx.db.transaction([&] {
    // The org_id condition keeps an admin from reaching a member of another organisation by id.
    auto target =
        ctx.db.query_one("SELECT user_id, org_role, status FROM org_members WHERE id = ? AND org_id = ?", {id, c.org_id});
    if (!target) throw ApiError{404, kMemberNotFound};
    if (target->integer("user_id") == c.owner_user_id || target->text("org_role") == "owner")
      throw ApiError{403, kOwnerRow};
    if (target->integer("user_id") == c.user_id) throw ApiError{403, kOwnRow};
    // Applies whenever org_role is sent, even with the value it already has; an admin who is not
    // the owner may send status alone.
    if (org_role && !c.is_owner()) throw ApiError{403, kOnlyOwnerRoles};

    json before = json::object(), after = json::object();
    if (org_role && *org_role != target->text("org_role")) {
      before["org_role"] = target->text("org_role");
      after["org_role"] = *org_role;
    }
    if (status && *status != target->text("status")) {
      before["status"] = target->text("status");
      after["status"] = *status;
    }
    // Tested before user_id is added below, since that would make after non-empty on every call.
    if (after.empty()) return;
    // Both columns are written each time; the one not sent gets its old value back.
    ctx.db.exec("UPDATE org_members SET org_role = ?, status = ? WHERE id = ?",
                {org_role.value_or(target->text("org_role")), status.value_or(target->text("status")), id});
    before["user_id"] = after["user_id"] = std::to_string(target->integer("user_id"));
    ctx.recorder.record({std::nullopt, c.user_id, "org.member", "org_member", std::to_string(id), std::move(before),
                         std::move(after), c.org_id},
                        ctx.clock.now_ms());
  });
  auto row = ctx.db.query_one(std::string(kMemberSelect) + "WHERE m.id = ?", {id});
  return http::json(member_json(*row));
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  // Each route keeps this pointer, so ctx must outlive the router.
  AppContext* c = &ctx;
  auto add = [&](const char* method, const char* path, Response (*fn)(AppContext&, const Request&)) {
    router.add(method, std::string("/api/v1/orgs") + path, [c, fn](const Request& req) { return fn(*c, req); });
  };
  add("GET", "/me", get_org);
  add("GET", "/modules", module_catalogue);
  add("GET", "/roles", professional_role_list);
  add("GET", "/permissions", permission_catalogue);
  add("POST", "/me/onboarding", onboarding);
  add("PUT", "/me/package", set_package);
  add("GET", "/me/members", list_members);
  // The name in braces must match the one update_member passes to req.param.
  add("PATCH", "/me/members/{memberId}", update_member);
}

}  // namespace sv::orgs
