#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::orgs {
// The caller's organisation (name, module package, members, onboarding) and the
// catalogues of modules, professional roles and permissions under /api/v1/orgs.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::orgs
