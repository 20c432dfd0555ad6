#pragma once
// The project's schedule: the analysed plan, hand edits, the project-file import and the
// deadline-alert setting.
#include <cstdint>
#include <vector>

#include "app/context.hpp"
#include "http/router.hpp"
#include "schedule/analysis.hpp"

namespace sv::schedule {

void register_routes(http::Router& router, AppContext& ctx);

// The project's plan in display order.
std::vector<PlanTask> load_plan(store::Database& db, std::int64_t project_id);

// Days ahead of a deadline that its alert is raised, when the project sets none.
inline constexpr std::int64_t kDefaultAlertLeadDays = 3;

}  // namespace sv::schedule
