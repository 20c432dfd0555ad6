#pragma once
// PUT and GET of stored files through their signed links: /api/v1/objects/{key}.
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::objects {

// The store must outlive the router.
void register_routes(http::Router& router, ObjectStore& store);

}  // namespace sv::objects
