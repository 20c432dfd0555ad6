#pragma once
// The site log's record endpoints: attendance, the works summary, photos and albums, the
// warehouse and machinery.
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::sitelog {

void register_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::sitelog
