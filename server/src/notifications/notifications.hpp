#pragma once
// Notifications addressed to one user: the producer every family calls when something
// concerns a user (an invitation accepted, a task assigned, a letter received ...), and
// the rule that keeps their links inside the application.
#include <cstdint>
#include <string_view>

#include "app/context.hpp"

namespace sv::notifications {

// Longest title and body kept, in characters; longer ones are cut.
inline constexpr std::size_t kMaxTitle = 200;
inline constexpr std::size_t kMaxBody = 1000;

// True for an in-app path: it begins with a single "/" and holds no "//", no backslash
// and no control character (so no scheme and no other host can hide in it), at most 512 bytes.
bool is_internal_link(std::string_view link);

// Stores an unread notification for user_id and returns its id. Call it inside the
// caller's transaction, so it is kept exactly when the caller's write is. Title and body
// are trimmed and cut to their limits; an empty body is none; a link that is empty or not
// an in-app path is stored as none. Throws std::invalid_argument for an empty title.
std::int64_t notify(AppContext& ctx, std::int64_t user_id, std::string_view title, std::string_view body = {},
                    std::string_view link = {});

}  // namespace sv::notifications
