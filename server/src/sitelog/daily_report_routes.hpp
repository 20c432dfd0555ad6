#pragma once
// The daily report under /api/v1/projects/{projectId}:
//   GET   /daily-reports                 the reports, newest day first
//   GET   /daily-reports/{day}           one report with its manual texts
//   POST  /daily-reports/{day}/compile   builds or rebuilds the day's draft
//   PATCH /daily-reports/{day}           saves the manual texts of a draft
//   POST  /daily-reports/{day}/approve   draft -> approved (project.manage)
//   GET   /daily-reports/{day}/pdf|xlsx  the exports
//   GET   /weather/report-fields?day=    the weather suggestion for the day's texts
#include "app/context.hpp"
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::sitelog {

// The store (photo bytes of the exports) must outlive the router.
void register_daily_report_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store);

}  // namespace sv::sitelog
