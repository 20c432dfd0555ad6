#pragma once
// Attendance and the works summary over REST; both are synced records, so every write
// goes through the sync store and moves the project's change counter:
//   GET  /api/v1/projects/{projectId}/attendance?day=YYYY-MM-DD  (no day: every row)
//   POST /api/v1/projects/{projectId}/attendance                 -> the row
//   GET  /api/v1/projects/{projectId}/work-logs                  (newest day first)
//   POST /api/v1/projects/{projectId}/work-logs                  -> the row
// A create may carry the device's id ("id"); a repeat of it answers the stored row.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "http/router.hpp"
#include "projects/access.hpp"
#include "store/database.hpp"

namespace sv::sitelog {

void register_record_routes(http::Router& router, AppContext& ctx);

// Creates a synced record from a REST body in the member's project, under the body's "id"
// (the device's) or a new one; a repeat of that id answers the stored row. The write and
// its activity-log entry ("<entity>.create") share one transaction. 201 with the row.
http::Response create_record(AppContext& ctx, const projects::Membership& m, std::int64_t user_id,
                             const std::string& entity, nlohmann::json body);

// Merges fields into a live record of the member's project (a null field clears it) and
// records "<action>" with the fields before and after; 404 with not_found for an unknown
// id or another project's, 400 with the rule's message when refused. Answers the row.
http::Response update_record(AppContext& ctx, const projects::Membership& m, std::int64_t user_id,
                             const std::string& entity, const std::string& id, nlohmann::json fields,
                             const std::string& action, const char* not_found);

// A list answer made of stored rows whose first column is row_json, the record as a
// pull hands it out; the texts are joined, not parsed again.
http::Response rows_answer(const std::vector<store::Row>& rows);

// The "day" query value: none when absent or empty; ApiError 400 when it is no day.
std::optional<std::string> day_query(const http::Request& req);

}  // namespace sv::sitelog
