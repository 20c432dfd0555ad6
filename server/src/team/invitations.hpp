#pragma once
// Project invitations: a manager invites a mobile number into a project with a role, the
// invitee gets a code by SMS and redeems it, typed or through a link, after signing in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "http/message.hpp"

namespace sv::team {

inline constexpr std::size_t kCodeLength = 10;  // from A-Z and 0-9: about 52 bits
inline constexpr std::int64_t kInvitationLifetimeMs = 7LL * 24 * 3600 * 1000;
inline constexpr int kRedeemFailuresPerHour = 10;

// A fresh code of kCodeLength characters from A-Z and 0-9, uniform, from the system's
// secure random source.
std::string new_invitation_code();
// What a person typed or a link carried, in the stored form: Persian and Arabic-Indic
// digits become ASCII, letters are upper-cased, anything else (spaces, dashes) is dropped.
std::string normalize_invitation_code(std::string_view typed);

// GET /projects/{projectId}/invitations: member.read; codes only for member.manage.
http::Response list_invitations(AppContext& ctx, const http::Request& req);
// POST /projects/{projectId}/invitations: member.manage. A phone that already has a
// pending invitation in the project gets that one renewed and its SMS sent again.
http::Response invite(AppContext& ctx, const http::Request& req);
// DELETE /projects/{projectId}/invitations/{invitationId}: member.manage.
http::Response revoke_invitation(AppContext& ctx, const http::Request& req);
// Accepts every pending, unexpired invitation of the user's phone as redeeming it would
// (membership, activity log, the inviter told); for a sign-in that proved the phone.
// Call inside the sign-in's transaction. Answers the joined projects like redeeming.
nlohmann::json accept_pending_invitations(AppContext& ctx, std::int64_t user_id, std::int64_t now_ms);
// POST /invitations/redeem with {code} or {token}: any signed-in user whose phone the
// invitation was made for.
http::Response redeem_invitation(AppContext& ctx, const http::Request& req);

}  // namespace sv::team
