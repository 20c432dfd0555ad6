#pragma once
// A project's meetings, their minutes and their action items. Action items are rows of
// the tasks table (source "meeting", the meeting's id), so the task list shows them and
// one status serves both pages.
#include <cstdint>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::office {

// For the dashboard: the project's open action items, and its meetings whose time is
// later than now_ms.
std::int64_t open_action_items(store::Database& db, std::int64_t project_id);
std::int64_t upcoming_meetings(store::Database& db, std::int64_t project_id, std::int64_t now_ms);

// GET   /projects/{projectId}/meetings                            newest first
// POST  /projects/{projectId}/meetings                            {title, location, attendees}
// GET   /projects/{projectId}/meetings/{meetingId}                with action_items, in creation order
// PUT   /projects/{projectId}/meetings/{meetingId}                changes only the fields sent
// POST  /projects/{projectId}/meetings/{meetingId}/action-items   {title, assignee, due_date}
// PATCH /projects/{projectId}/action-items/{itemId}               {status}
void register_meeting_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::office
