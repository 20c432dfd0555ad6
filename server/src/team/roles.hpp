#pragma once
// A project's roles and what each may do. Saving a default role's permissions makes the
// project's own copy of it; other projects keep the default.
#include "app/context.hpp"
#include "http/message.hpp"

namespace sv::team {

// Share of a role's keys outside the package from which the role counts as weak in it.
inline constexpr double kWeakShare = 0.5;

// GET /projects/{projectId}/roles: member.read.
http::Response list_roles(AppContext& ctx, const http::Request& req);
// GET /projects/{projectId}/roles/{roleKey}: member.read.
http::Response role_detail(AppContext& ctx, const http::Request& req);
// PUT /projects/{projectId}/roles/{roleKey}/permissions with {permissions}: member.manage.
// Every key must be in the catalogue; a key the role lacks so far may be added only by a
// manager who holds it in force.
http::Response set_role_permissions(AppContext& ctx, const http::Request& req);

}  // namespace sv::team
