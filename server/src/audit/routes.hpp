#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::audit {
// GET /api/v1/projects/{projectId}/audit: the project's activity log, newest first, with
// the entries about its organisation; project.manage. The query parameter action keeps
// one family of codes ("ncr" for ncr.open, ncr.closed ...) or, with a dot, one code.
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::audit
