#pragma once
// Contractors, their contracts and progress-payment statements with their approval flow.
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::contracts {

void register_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::contracts
