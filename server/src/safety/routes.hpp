#pragma once
// Quality and safety endpoints: HSE events, the worker safety score, NCRs, checklists,
// protective-equipment issues and toolbox talks.
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::safety {

void register_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::safety
