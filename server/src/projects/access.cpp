/*
 * Decides whether a user may act in a project and with which permissions. Keys pass through two
 * steps: stored_keys takes them from the project's own copy of the role or from the default role,
 * and in_force removes those the organisation's package masks. require_member does both for one
 * member from a single query; project_role and project_roles stop after the first step and return
 * masked keys too.
 */
#include "projects/access.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace sv::projects {

namespace {

constexpr const char* kNotFound = "پروژه پیدا نشد";
constexpr const char* kForbidden = "دسترسی لازم را ندارید";

}  // namespace

bool Membership::has(std::string_view key) const {
  return std::find(permissions.begin(), permissions.end(), key) != permissions.end();
}

std::vector<std::string> stored_keys(const RoleTemplate& role, const std::optional<std::string>& permissions_json) {
  std::vector<std::string> keys;
  if (!permissions_json) {
    keys.assign(role.permissions.begin(), role.permissions.end());
    return keys;
  }
  // A missing copy means the defaults, but a copy that does not parse as an array gives no keys at
  // all, and "[]" means a role without permissions.
  const auto value = nlohmann::json::parse(*permissions_json, nullptr, false);
  if (value.is_array())
    for (const auto& k : value)
      if (k.is_string()) keys.push_back(k.get<std::string>());
  return keys;
}

std::optional<ProjectRole> project_role(store::Database& db, std::int64_t project_id, std::string_view role_key) {
  const RoleTemplate* role = find_role(role_key);
  if (!role) return std::nullopt;
  auto row = db.query_one("SELECT permissions_json FROM project_roles WHERE project_id = ? AND role_key = ?",
                          {project_id, std::string(role_key)});
  std::optional<std::string> copy;
  if (row) copy = row->text("permissions_json");
  return ProjectRole{role, row.has_value(), stored_keys(*role, copy)};
}

std::vector<ProjectRole> project_roles(store::Database& db, std::int64_t project_id) {
  auto rows = db.query("SELECT role_key, permissions_json FROM project_roles WHERE project_id = ?", {project_id});
  std::vector<ProjectRole> out;
  for (const auto& role : default_roles()) {
    // Set only when the project has a row for this role, so it serves both as the source of the
    // keys and as the is_custom flag.
    std::optional<std::string> copy;
    for (const auto& r : rows)
      if (r.text("role_key") == role.key) copy = r.text("permissions_json");
    out.push_back(ProjectRole{&role, copy.has_value(), stored_keys(role, copy)});
  }
  return out;
}

orgs::Package org_package(store::Database& db, std::int64_t org_id) {
  auto row = db.query_one("SELECT modules_json FROM organisations WHERE id = ?", {org_id});
  return orgs::Package::from_stored(row ? row->opt_text("modules_json") : std::nullopt);
}

std::vector<std::string> in_force(const std::vector<std::string>& keys, const orgs::Package& package) {
  std::vector<std::string> out;
  for (const auto& k : keys)
    if (package.allows(k)) out.push_back(k);
  return out;
}

Membership require_member(AppContext& ctx, const auth::CurrentUser& user, std::string_view project_id,
                          std::string_view permission_key) {
  if (project_id.empty() || project_id.size() > 18 ||
      !std::all_of(project_id.begin(), project_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw http::ApiError{404, kNotFound};
  const std::int64_t id = std::stoll(std::string(project_id));

  // A member suspended by the organisation loses its projects too. The role's copy and
  // the package come with the same read.
  auto row = ctx.db.query_one(
      "SELECT p.org_id, m.id AS member_id, m.role_key, o.modules_json, r.permissions_json FROM projects p "
      "JOIN project_members m ON m.project_id = p.id AND m.user_id = ? AND m.status = 'active' "
      "JOIN organisations o ON o.id = p.org_id "
      "LEFT JOIN project_roles r ON r.project_id = p.id AND r.role_key = m.role_key "
      "WHERE p.id = ? AND NOT EXISTS (SELECT 1 FROM org_members om "
      "WHERE om.org_id = p.org_id AND om.user_id = m.user_id AND om.status = 'suspended')",
      {user.user_id, id});
  // The joins fold all causes into one missing row, so the caller cannot tell an unknown project
  // from one they may not see. The LEFT JOIN keeps members whose role has no project copy;
  // permissions_json is then NULL.
  if (!row) throw http::ApiError{404, kNotFound};

  Membership m;
  m.project_id = id;
  m.org_id = row->integer("org_id");
  m.member_id = row->integer("member_id");
  m.role_key = row->text("role_key");
  if (const RoleTemplate* role = find_role(m.role_key)) {
    m.role_title = role->title;
    m.permissions = in_force(stored_keys(*role, row->opt_text("permissions_json")),
                             orgs::Package::from_stored(row->opt_text("modules_json")));
  } else {
    // A role key that is not a default one leaves permissions empty, so any named permission_key
    // ends in 403 while a call without a key still passes.
    m.role_title = m.role_key;
  }
  if (!permission_key.empty() && !m.has(permission_key)) throw http::ApiError{403, kForbidden};
  return m;
}

}  // namespace sv::projects
