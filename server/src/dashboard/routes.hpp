#pragma once
// The project dashboard, its safety indicators, and the site weather with its city list.
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::dashboard {

void register_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::dashboard
