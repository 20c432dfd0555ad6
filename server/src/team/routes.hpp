#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::team {
// The project team's endpoints under /api/v1/projects/{projectId}: members, roles and
// invitations; and the redemption of invitations at /api/v1/invitations/redeem.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::team
