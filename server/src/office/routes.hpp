#pragma once
// The office area: documents, letters and tickets.
#include "app/context.hpp"
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::office {

// The store must outlive the router.
void register_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store);

}  // namespace sv::office
