#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::estimate {
// Take-off sheets, the project's price list, assumptions and factors, and the quick
// engineering checks under /api/v1/projects/{projectId}/estimate.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::estimate
