#include "objects/routes.hpp"

#include <algorithm>

namespace sv::objects {

void register_routes(http::Router& router, ObjectStore& store) {
  ObjectStore* s = &store;
  // The listener admits bodies up to the largest upload and streams them to disk; each
  // link's own size is checked from the head before any of the body is read.
  http::RouteOptions put_options;
  put_options.body_limit = static_cast<std::size_t>(std::max(kMaxPhotoBytes, kMaxFileBytes));
  put_options.stream = [s](const http::Request& head) { return s->begin_put(head); };
  router.add(
      "PUT", "/api/v1/objects/{key}", [s](const http::Request& req) { return s->put(req); }, put_options);
  router.add("GET", "/api/v1/objects/{key}", [s](const http::Request& req) { return s->get(req); });
}

}  // namespace sv::objects
