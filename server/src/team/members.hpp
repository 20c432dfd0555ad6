#pragma once
// A project's members: the list every member may read, adding a user who already has an
// account, and a manager's changes to a member's name, role or status.
#include <string_view>

#include "app/context.hpp"
#include "http/message.hpp"
#include "projects/access.hpp"

namespace sv::team {

// Nobody hands out more than they hold: the role's keys in force must all be in force
// for the manager too. Throws ApiError 403.
void require_assignable(AppContext& ctx, const projects::Membership& manager, std::string_view role_key);

// GET /projects/{projectId}/members: any active member (member pickers read it too).
http::Response list_members(AppContext& ctx, const http::Request& req);
// POST /projects/{projectId}/members with {phone, role_key}: member.manage.
http::Response add_member(AppContext& ctx, const http::Request& req);
// PATCH /projects/{projectId}/members/{memberId} with display_name, role_key or status:
// member.manage; never one's own role or status.
http::Response update_member(AppContext& ctx, const http::Request& req);

}  // namespace sv::team
