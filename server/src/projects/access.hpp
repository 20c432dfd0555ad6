#pragma once
// The gate of every project endpoint: the caller must be an active member of the
// project and, where a key is named, hold it in force: the key is in the member's role
// (the project's own copy of it when it has one) and the organisation's module package
// switches it on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "auth/current_user.hpp"
#include "orgs/catalogue.hpp"
#include "projects/roles.hpp"
#include "store/database.hpp"

namespace sv::projects {

struct Membership {
  std::int64_t project_id = 0;
  std::int64_t org_id = 0;
  std::int64_t member_id = 0;
  std::string role_key;
  std::string role_title;
  std::vector<std::string> permissions;  // in force, in the role's order

  bool has(std::string_view key) const;
};

// project_id is the path text. Throws ApiError 404 "پروژه پیدا نشد" for a malformed id,
// an unknown project, or one the user is not an active member of (a project of another
// organisation included), and 403 "دسترسی لازم را ندارید" when permission_key is given
// and not held in force.
Membership require_member(AppContext& ctx, const auth::CurrentUser& user, std::string_view project_id,
                          std::string_view permission_key = {});

// A role as one project has it.
struct ProjectRole {
  const RoleTemplate* role = nullptr;
  bool is_custom = false;          // the project has its own copy of the permissions
  std::vector<std::string> keys;   // stored keys, masked ones included
};

// The role's keys: the project's copy (permissions_json, a JSON array) when given, else the default's.
std::vector<std::string> stored_keys(const RoleTemplate& role, const std::optional<std::string>& permissions_json);
// The role with this key in the project, or none for a key that is no role.
std::optional<ProjectRole> project_role(store::Database& db, std::int64_t project_id, std::string_view role_key);
// Every role of the project, in the order of the defaults.
std::vector<ProjectRole> project_roles(store::Database& db, std::int64_t project_id);
// The module package of the organisation.
orgs::Package org_package(store::Database& db, std::int64_t org_id);
// The keys the package leaves in force, in their order.
std::vector<std::string> in_force(const std::vector<std::string>& keys, const orgs::Package& package);

}  // namespace sv::projects
