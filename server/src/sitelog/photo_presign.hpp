#pragma once
// POST /api/v1/projects/{projectId}/photos/presign?content_type=&size=: an upload link
// for one site photo, which the device PUTs and then names in the photo record;
// GET /api/v1/projects/{projectId}/photos/{photoId}/url: a signed read link to it.
#include "app/context.hpp"
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::sitelog {

// The store must outlive the router.
void register_photo_links(http::Router& router, AppContext& ctx, objects::ObjectStore& store);

}  // namespace sv::sitelog
