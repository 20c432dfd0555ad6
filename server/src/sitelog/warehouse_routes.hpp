#pragma once
// The site store over REST. Items, movements, consignments and counts are synced records
// (written through the sync store); every list and figure is built here:
//   GET   /api/v1/projects/{projectId}/warehouse/coding
//   GET   /api/v1/projects/{projectId}/warehouse/register         {items, unregistered}
//   POST  /api/v1/projects/{projectId}/warehouse/items
//   PATCH /api/v1/projects/{projectId}/warehouse/items/{itemId}   (null clears a field)
//   GET   /api/v1/projects/{projectId}/material-movements?day=
//   POST  /api/v1/projects/{projectId}/warehouse/movements
//   GET   /api/v1/projects/{projectId}/warehouse/consignments
//   POST  /api/v1/projects/{projectId}/warehouse/consignments
//   POST  /api/v1/projects/{projectId}/warehouse/consignments/{consignmentId}/return
//   GET   /api/v1/projects/{projectId}/warehouse/stock-counts
//   POST  /api/v1/projects/{projectId}/warehouse/stock-counts
//   GET   /api/v1/projects/{projectId}/warehouse/dashboard
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::sitelog {

void register_warehouse_routes(http::Router& router, AppContext& ctx);

// A consignment's state on the project's day `today`: returned; overdue (with
// overdue_days) when due before today; else open.
struct ConsignmentState {
  std::string state, label;
  std::int64_t overdue_days = 0;
};
ConsignmentState consignment_state(const nlohmann::json& data, const std::string& today);

// Whole days from `from` to `to` (ISO days), negative when to comes first.
std::int64_t days_between(const std::string& from, const std::string& to);

}  // namespace sv::sitelog
