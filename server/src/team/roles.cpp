/*
 * Shows a project's roles and replaces the permission list of one. Reads hold each role's keys
 * against the organisation's package: keys it allows are in force, the others are masked but stay
 * part of the role and are reported as such. A write first checks the whole list against the known
 * permission keys, then, in one transaction, reads the role, checks the added keys against the
 * manager's own, stores the list and records old and new.
 */
#include "team/roles.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "projects/access.hpp"
#include "projects/roles.hpp"
#include "store/database.hpp"

namespace sv::team {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kRoleNotFound = "نقش پیدا نشد";
constexpr const char* kBadList = "فهرستِ دسترسی‌ها معتبر نیست";

bool contains(const std::vector<std::string>& v, const std::string& k) { return std::find(v.begin(), v.end(), k) != v.end(); }

// "permissions" carries all the role's keys and "masked_by_package" the part of them the package
// does not allow, so a masked key appears in both.
json detail_json(const projects::ProjectRole& role, const orgs::Package& package) {
  json masked = json::array();
  for (const auto& k : role.keys)
    if (!package.allows(k)) masked.push_back(k);
  return json{{"key", role.role->key},
              {"title", role.role->title},
              {"is_custom", role.is_custom},
              {"permissions", role.keys},
              {"masked_by_package", std::move(masked)}};
}

// Finds the role as this project has it, or answers 404. The value is moved out of the local
// optional, so the caller owns it.
projects::ProjectRole require_role(AppContext& ctx, std::int64_t project_id, const std::string& key) {
  auto role = projects::project_role(ctx.db, project_id, key);
  if (!role) throw ApiError{404, kRoleNotFound};
  return std::move(*role);
}

}  // namespace

Response list_roles(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.read");
  const orgs::Package package = projects::org_package(ctx.db, m.org_id);
  json list = json::array();
  for (const auto& role : projects::project_roles(ctx.db, m.project_id)) {
    const std::size_t effective = projects::in_force(role.keys, package).size();
    // With 4 keys of which 2 are in force, masked is 2 and 2 >= 0.5 * 4, so the role counts as
    // weak; with 3 in force it does not. The masked > 0 test below keeps a role without keys from
    // counting as weak, since 0 >= 0 would hold.
    const std::size_t masked = role.keys.size() - effective;
    list.push_back(json{{"key", role.role->key},
                        {"title", role.role->title},
                        {"is_custom", role.is_custom},
                        {"weak_in_package", masked > 0 && masked >= kWeakShare * role.keys.size()},
                        {"effective_count", effective},
                        {"masked_count", masked}});
  }
  return http::json(list);
}

Response role_detail(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.read");
  const auto role = require_role(ctx, m.project_id, req.param("roleKey"));
  return http::json(detail_json(role, projects::org_package(ctx.db, m.org_id)));
}

// The list sent replaces the role's list; it is not merged. An empty array is valid and leaves the
// role without keys.
Response set_role_permissions(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.manage");
  const json body = http::json_object_body(req);
  auto it = body.find("permissions");
  if (it == body.end() || !it->is_array()) throw ApiError{400, kBadList};
  std::vector<std::string> keys;
  for (const auto& k : *it) {
    if (!k.is_string()) throw ApiError{400, kBadList};
    const std::string key = k.get<std::string>();
    if (!projects::is_permission_key(key))
      throw ApiError{400, "دسترسیِ «" + auth::utf8_prefix(key, 40) + "» شناخته نیست"};
    // Duplicates are dropped and the first position is kept: a, b, a becomes a, b. The order
    // matters for the comparison with the stored list below.
    if (!contains(keys, key)) keys.push_back(key);
  }

  projects::ProjectRole saved;
  ctx.db.transaction([&] {
    // Read inside the transaction, so the keys compared here and logged as old are the ones this
    // write replaces.
    projects::ProjectRole role = require_role(ctx, m.project_id, req.param("roleKey"));
    // Keys the role had pass as they are, masked ones included; a new key needs a manager
    // who holds it in force.
    for (const auto& key : keys)
      if (!contains(role.keys, key) && !m.has(key))
        throw ApiError{403, "دسترسیِ «" + std::string(projects::permission_title(key)) +
                                "» را خودتان ندارید و نمی‌توانید به نقشی بدهید"};
    // Filled before the early return, so the answer is right whether or not a row is written.
    saved = role;
    saved.is_custom = true;
    saved.keys = keys;
    // Only a project's own copy with the same keys in the same order is left alone. Saving a
    // default role unchanged still writes a row and so makes the copy.
    if (role.is_custom && role.keys == keys) return;
    const std::int64_t now = ctx.clock.now_ms();
    // The first save inserts the project's row; later ones hit the conflict on project and role
    // and overwrite it.
    ctx.db.exec(
        "INSERT INTO project_roles (project_id, role_key, permissions_json, updated_by, updated_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (project_id, role_key) DO UPDATE SET permissions_json = excluded.permissions_json, "
        "updated_by = excluded.updated_by, updated_at = excluded.updated_at",
        {m.project_id, std::string(role.role->key), json(keys).dump(), who.user_id, now});
    ctx.recorder.record({m.project_id, who.user_id, "role.permissions", "role", std::string(role.role->key),
                         json{{"permissions", role.keys}}, json{{"permissions", keys}}},
                        now);
  });
  return http::json(detail_json(saved, projects::org_package(ctx.db, m.org_id)));
}

}  // namespace sv::team
