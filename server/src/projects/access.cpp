#include "projects/access.hpp"

#include <algorithm>

#include "projects/roles.hpp"
#include "store/database.hpp"

namespace sv::projects {

namespace {

constexpr const char* kNotFound = "پروژه پیدا نشد";
constexpr const char* kForbidden = "دسترسی لازم را ندارید";

}  // namespace

bool Membership::has(std::string_view key) const {
  return std::find(permissions.begin(), permissions.end(), key) != permissions.end();
}

Membership require_member(AppContext& ctx, const auth::CurrentUser& user, std::string_view project_id,
                          std::string_view permission_key) {
  if (project_id.empty() || project_id.size() > 18 ||
      !std::all_of(project_id.begin(), project_id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw http::ApiError{404, kNotFound};
  const std::int64_t id = std::stoll(std::string(project_id));

  // A member suspended by the organisation loses its projects too.
  auto row = ctx.db.query_one(
      "SELECT p.org_id, m.id AS member_id, m.role_key FROM projects p "
      "JOIN project_members m ON m.project_id = p.id AND m.user_id = ? AND m.status = 'active' "
      "WHERE p.id = ? AND NOT EXISTS (SELECT 1 FROM org_members o "
      "WHERE o.org_id = p.org_id AND o.user_id = m.user_id AND o.status = 'suspended')",
      {user.user_id, id});
  if (!row) throw http::ApiError{404, kNotFound};

  Membership m;
  m.project_id = id;
  m.org_id = row->integer("org_id");
  m.member_id = row->integer("member_id");
  m.role_key = row->text("role_key");
  if (const RoleTemplate* role = find_role(m.role_key)) {
    m.role_title = role->title;
    m.permissions.assign(role->permissions.begin(), role->permissions.end());
  } else {
    m.role_title = m.role_key;
  }
  if (!permission_key.empty() && !m.has(permission_key)) throw http::ApiError{403, kForbidden};
  return m;
}

}  // namespace sv::projects
