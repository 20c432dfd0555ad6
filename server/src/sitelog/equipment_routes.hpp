#pragma once
// Machinery over REST; machines and their logs are synced records:
//   GET   /api/v1/projects/{projectId}/equipment                 machines with totals
//   GET   /api/v1/projects/{projectId}/equipment/{equipmentId}   + logs, newest first
//   POST  /api/v1/projects/{projectId}/equipment
//   PATCH /api/v1/projects/{projectId}/equipment/{equipmentId}
//   POST  /api/v1/projects/{projectId}/equipment/{equipmentId}/logs
// totals: log kind -> the sum of its logs' values (a negative log corrects a total).
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::sitelog {

void register_equipment_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::sitelog
