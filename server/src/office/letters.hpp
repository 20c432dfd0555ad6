#pragma once
// A project's internal correspondence. A letter is its author's draft until sent; sending
// gives it the project's next registry number, once, and it is never changed after.
// Readers: of a draft, its author; of a sent letter, its author, its recipients (to and
// cc) and holders of letter.archive. Anyone else gets 404, on the letter, its thread and
// in every box. Every endpoint takes letter.read; a new letter takes letter.write, a reply
// (and its draft) only letter.read.
#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::office {

// GET    /projects/{projectId}/letters?box=inbox|sent|drafts|archive   (inbox when absent)
// GET    /projects/{projectId}/letters/unread                           {unread}
// GET    /projects/{projectId}/letters/{letterId}                       marks it read for a recipient
// GET    /projects/{projectId}/letters/{letterId}/thread
// POST   /projects/{projectId}/letters                                  {subject, body, to, cc, in_reply_to}
// PATCH  /projects/{projectId}/letters/{letterId}                       {subject, body, to, cc}
// POST   /projects/{projectId}/letters/{letterId}/send                  {no}
// DELETE /projects/{projectId}/letters/{letterId}
void register_letter_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::office
