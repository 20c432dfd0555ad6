/*
 * Hooks the office area into the router by calling each sub-area's registration in turn; only the
 * document routes receive the object store, the others work from the context alone.
 */
#include "office/routes.hpp"

#include "office/approvals.hpp"
#include "office/documents.hpp"
#include "office/forms.hpp"
#include "office/letters.hpp"
#include "office/meetings.hpp"
#include "office/tickets.hpp"

namespace sv::office {

void register_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store) {
  register_document_routes(router, ctx, store);
  register_letter_routes(router, ctx);
  register_ticket_routes(router, ctx);
  register_approval_routes(router, ctx);
  register_form_routes(router, ctx);
  register_meeting_routes(router, ctx);
}

}  // namespace sv::office
