/*
 * Adds the site log's routes by passing one router and one context to the registration function of
 * each area; a new area needs its call here.
 */
#include "sitelog/routes.hpp"

#include "sitelog/albums_routes.hpp"
#include "sitelog/equipment_routes.hpp"
#include "sitelog/photos_routes.hpp"
#include "sitelog/records_routes.hpp"
#include "sitelog/warehouse_routes.hpp"

namespace sv::sitelog {

void register_routes(http::Router& router, AppContext& ctx) {
  register_record_routes(router, ctx);
  register_photo_routes(router, ctx);
  register_album_routes(router, ctx);
  register_warehouse_routes(router, ctx);
  register_equipment_routes(router, ctx);
}

}  // namespace sv::sitelog
