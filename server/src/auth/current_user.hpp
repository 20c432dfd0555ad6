#pragma once
// The signed-in caller of a request, from its bearer access token.
#include <cstdint>
#include <optional>
#include <string>

#include "app/context.hpp"
#include "http/message.hpp"

namespace sv::auth {

struct CurrentUser {
  std::int64_t user_id = 0;
  std::int64_t session_id = 0;
};

// Throws ApiError 401 "نشست منقضی شده؛ دوباره وارد شوید" when the token is missing,
// unknown, expired or its session revoked. One indexed read; last_used_at is written at
// most once a minute per session.
CurrentUser require_user(const http::Request& req, AppContext& ctx);

// The same check, with the user's own fields from the same read.
struct SignedIn {
  CurrentUser who;
  std::string phone;
  std::optional<std::string> display_name;
  bool needs_onboarding = false;
};
SignedIn require_signed_in(const http::Request& req, AppContext& ctx);

}  // namespace sv::auth
