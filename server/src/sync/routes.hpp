#pragma once
// The device sync protocol of a project:
//   POST /api/v1/projects/{projectId}/sync/push  {changes: [...]} -> {results: [...]}
//   GET  /api/v1/projects/{projectId}/sync/pull?since=&entities=&limit=
//        -> {changes: {entity: [row...]}, cursor, has_more}
#include <functional>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::sync {

void register_routes(http::Router& router, AppContext& ctx);

namespace testing {
// Runs right after a push has committed and before its answer is built; a hook that
// throws stands for a server that dies there. Empty: none.
void set_after_push_commit(std::function<void()> hook);
}  // namespace testing

}  // namespace sv::sync
