#pragma once
// The project's site photos on the server (they arrive through sync; the upload and read
// links are in photo_presign):
//   GET    /api/v1/projects/{projectId}/photos?album_id=&day=  newest first
//   PATCH  /api/v1/projects/{projectId}/photos/{photoId}       {in_report: bool}
//   DELETE /api/v1/projects/{projectId}/photos/{photoId}       a tombstone; the file stays
#include <string>
#include <string_view>
#include <utility>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::sitelog {

void register_photo_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::sitelog
