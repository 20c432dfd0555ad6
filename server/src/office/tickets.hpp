#pragma once
// A project's tickets: internal ones (site issues) that holders of ticket.read see,
// discuss and assign, and support ones (to the software's maker) that only their creator
// sees. Internal notes are for ticket.manage holders other than the ticket's author; the
// message count counts what the caller sees. Support staff have no channel yet, so no
// message is from_support.
#include <string>
#include <vector>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::office {

// The fixed categories every ticket picks from.
const std::vector<std::string>& ticket_categories();

// GET  /ticket-categories                                     {categories}
// GET  /projects/{projectId}/tickets?status=&mine=true&kind=  newest first
// GET  /projects/{projectId}/tickets/{ticketId}
// POST /projects/{projectId}/tickets                          {kind, subject, body, category, priority, assignee_user_id}
// POST /projects/{projectId}/tickets/{ticketId}/status        {status}
// GET  /projects/{projectId}/tickets/{ticketId}/comments      oldest first
// POST /projects/{projectId}/tickets/{ticketId}/comments      {body, internal}
void register_ticket_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::office
