/*
 * Creates, extends and ends sessions, and cleans the device details stored with them. open_session
 * inserts the row and hands over to issue_tokens, which also serves later refreshes. The plain
 * tokens exist just in the returned pair, since the tables receive their hashes. revoke_session
 * undoes this by marking the row and deleting its tokens.
 */
#include "auth/sessions.hpp"

#include <cctype>

#include "auth/crypto.hpp"
#include "auth/text.hpp"
#include "store/database.hpp"

namespace sv::auth {

namespace {

constexpr std::size_t kMaxLabelChars = 120;
constexpr std::size_t kMaxPlatformChars = 16;

std::int64_t ms(std::chrono::seconds s) { return static_cast<std::int64_t>(s.count()) * 1000; }

}  // namespace

TokenPair issue_tokens(AppContext& ctx, std::int64_t session_id) {
  const std::int64_t now = ctx.clock.now_ms();
  TokenPair pair{random_token(), random_token()};
  const std::int64_t refresh_expires = now + ms(ctx.settings.refresh_ttl);
  ctx.db.exec("INSERT INTO access_tokens (hash, session_id, expires_at) VALUES (?, ?, ?)",
              {token_hash(pair.token), session_id, now + ms(ctx.settings.access_ttl)});
  ctx.db.exec("INSERT INTO refresh_tokens (hash, session_id, expires_at) VALUES (?, ?, ?)",
              {token_hash(pair.refresh_token), session_id, refresh_expires});
  // The session expires together with its newest refresh token, so each refresh moves the end
  // forward by refresh_ttl.
  ctx.db.exec("UPDATE sessions SET last_used_at = ?, expires_at = ? WHERE id = ?",
              {now, refresh_expires, session_id});
  return pair;
}

TokenPair open_session(AppContext& ctx, std::int64_t user_id, const std::string& device_label,
                       const std::optional<std::string>& platform) {
  const std::int64_t now = ctx.clock.now_ms();
  // Expired tokens are of no use to anyone; a sign-in is a rare enough moment to sweep them.
  ctx.db.exec("DELETE FROM access_tokens WHERE expires_at <= ?", {now});
  ctx.db.exec("DELETE FROM refresh_tokens WHERE expires_at <= ?", {now});

  store::Value plat = nullptr;
  if (platform) plat = *platform;
  auto row = ctx.db.query_one(
      "INSERT INTO sessions (user_id, device_label, platform, created_at, last_used_at, expires_at) "
      "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
      {user_id, device_label, plat, now, now, now + ms(ctx.settings.refresh_ttl)});
  return issue_tokens(ctx, row->integer("id"));
}

void revoke_session(AppContext& ctx, std::int64_t session_id) {
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    // The IS NULL test keeps the time of the first revocation when the call is repeated.
    ctx.db.exec("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", {now, session_id});
    ctx.db.exec("DELETE FROM access_tokens WHERE session_id = ?", {session_id});
    ctx.db.exec("DELETE FROM refresh_tokens WHERE session_id = ?", {session_id});
  });
}

std::string clean_device_label(const std::optional<std::string>& label) {
  if (!label) return {};
  // Cuts an overlong label instead of refusing the sign-in.
  return utf8_prefix(trim(*label), kMaxLabelChars);
}

// An unusable value becomes none rather than an error: "iOS" gives "ios", while "my phone" is
// dropped for its space.
std::optional<std::string> clean_platform(const std::optional<std::string>& platform) {
  if (!platform) return std::nullopt;
  std::string p = trim(*platform);
  if (p.empty() || p.size() > kMaxPlatformChars) return std::nullopt;
  for (char& c : p) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  }
  return p;
}

}  // namespace sv::auth
