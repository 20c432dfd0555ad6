#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::projects {
// Project list, creation, detail, changes and the caller's role under /api/v1/projects.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::projects
