#include "objects/routes.hpp"

namespace sv::objects {

void register_routes(http::Router& router, ObjectStore& store) {
  ObjectStore* s = &store;
  // The listener reads bodies up to the largest upload; each link's own size is checked
  // by the handler.
  router.add(
      "PUT", "/api/v1/objects/{key}", [s](const http::Request& req) { return s->put(req); },
      http::RouteOptions{static_cast<std::size_t>(kMaxPhotoBytes)});
  router.add("GET", "/api/v1/objects/{key}", [s](const http::Request& req) { return s->get(req); });
}

}  // namespace sv::objects
