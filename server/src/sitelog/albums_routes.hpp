#pragma once
// Photo albums of a project; they group photos and own none of them:
//   GET    /api/v1/projects/{projectId}/photo-albums                      [{id, name, photo_count}]
//   POST   /api/v1/projects/{projectId}/photo-albums                      {name} -> the album
//   PATCH  /api/v1/projects/{projectId}/photo-albums/{albumId}            {name}
//   DELETE /api/v1/projects/{projectId}/photo-albums/{albumId}            the photos stay
//   POST   /api/v1/projects/{projectId}/photo-albums/{albumId}/photos     {photo_ids, member} -> {changed}
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::sitelog {

void register_album_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::sitelog
