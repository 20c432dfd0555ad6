#pragma once
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::tasks {
// The project's tasks under /api/v1/projects/{projectId}/tasks: plain ones made here and
// the action items of meetings, which live in the same table under source "meeting".
void register_routes(http::Router& router, AppContext& ctx);
}  // namespace sv::tasks
