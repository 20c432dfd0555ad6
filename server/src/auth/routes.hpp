#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::auth {
// Sign-in, session and signed-in-user endpoints under /api/v1/auth.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::auth
