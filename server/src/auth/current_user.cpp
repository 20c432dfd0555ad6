/*
 * Turns the bearer token of a request into the user and session behind it, or ends the request
 * with a 401. The header is cut down to its token, checked for shape, hashed and looked up in a
 * join of access_tokens, sessions and users. The lookup runs on each call, so a session marked
 * revoked is refused at its next request.
 */
#include "auth/current_user.hpp"

#include <cctype>

#include "auth/crypto.hpp"
#include "store/database.hpp"

namespace sv::auth {

namespace {

constexpr const char* kExpired = "نشست منقضی شده؛ دوباره وارد شوید";
constexpr std::int64_t kTouchEveryMs = 60 * 1000;

[[noreturn]] void unauthorized() {
  throw http::ApiError{401, kExpired, {{"WWW-Authenticate", "Bearer"}}};
}

// The token of "Authorization: Bearer <token>", or empty.
std::string_view bearer(const std::string& header) {
  // The result is a view into header, so the caller's string must outlive it.
  std::string_view h = header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  constexpr std::string_view scheme = "bearer ";
  if (h.size() <= scheme.size()) return {};
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(h[i])) != scheme[i]) return {};
  h.remove_prefix(scheme.size());
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  return h;
}

// Turns malformed tokens away before any hashing or database work.
bool token_shape(std::string_view t) {
  if (t.size() != 43) return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

SignedIn require_signed_in(const http::Request& req, AppContext& ctx) {
  auto header = req.header("authorization");
  if (!header) unauthorized();
  std::string_view token = bearer(*header);
  if (!token_shape(token)) unauthorized();

  auto row = ctx.db.query_one(
      "SELECT a.session_id, a.expires_at, s.user_id, s.revoked_at, s.last_used_at, "
      "u.phone, u.display_name, u.needs_onboarding "
      "FROM access_tokens a JOIN sessions s ON s.id = a.session_id JOIN users u ON u.id = s.user_id "
      "WHERE a.hash = ?",
      {token_hash(token)});
  const std::int64_t now = ctx.clock.now_ms();
  // A token whose expires_at equals now already counts as expired.
  if (!row || row->integer("expires_at") <= now || !row->is_null("revoked_at")) unauthorized();

  SignedIn out;
  out.who.user_id = row->integer("user_id");
  out.who.session_id = row->integer("session_id");
  out.phone = row->text("phone");
  out.display_name = row->opt_text("display_name");
  out.needs_onboarding = row->integer("needs_onboarding") != 0;

  // The WHERE clause repeats the age test, so when several requests arrive together after reading
  // the same old value, one writes and the others match no row.
  if (now - row->integer("last_used_at") >= kTouchEveryMs) {
    ctx.db.exec("UPDATE sessions SET last_used_at = ? WHERE id = ? AND last_used_at <= ?",
                {now, out.who.session_id, now - kTouchEveryMs});
  }
  return out;
}

CurrentUser require_user(const http::Request& req, AppContext& ctx) { return require_signed_in(req, ctx).who; }

}  // namespace sv::auth
