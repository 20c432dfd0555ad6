#pragma once
#include "app/context.hpp"
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::quotations {
// Price enquiries under /api/v1/projects/{projectId}/quotations: created with their offers
// as a draft, sent for a decision, then one offer selected or all rejected.
void register_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store);
}  // namespace sv::quotations
