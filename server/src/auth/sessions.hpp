#pragma once
// Session rows and their opaque tokens. Only hashes of the tokens are stored.
#include <cstdint>
#include <optional>
#include <string>

#include "app/context.hpp"

namespace sv::auth {

struct TokenPair {
  std::string token;          // access token
  std::string refresh_token;  // rotated on every refresh
};

// Opens a session for a sign-in and issues its first pair. Call inside a transaction.
TokenPair open_session(AppContext& ctx, std::int64_t user_id, const std::string& device_label,
                       const std::optional<std::string>& platform);
// A new pair for a live session. Call inside a transaction.
TokenPair issue_tokens(AppContext& ctx, std::int64_t session_id);
// Marks the session revoked and drops its tokens, so its access token stops at once.
void revoke_session(AppContext& ctx, std::int64_t session_id);

// The sign-in answer's device fields, cleaned: label trimmed and capped, platform a short
// lower-case code or none.
std::string clean_device_label(const std::optional<std::string>& label);
std::optional<std::string> clean_platform(const std::optional<std::string>& platform);

}  // namespace sv::auth
