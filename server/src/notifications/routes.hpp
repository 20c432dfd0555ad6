#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::notifications {
// The signed-in user's own notifications under /api/v1/me/notifications: the list,
// marking one read and marking all read.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::notifications
