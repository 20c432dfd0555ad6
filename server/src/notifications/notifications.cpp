/*
 * Checks and inserts one user's notification row; notify() passes the link through
 * is_internal_link() and takes created_at from the context's clock.
 */
#include "notifications/notifications.hpp"

#include <stdexcept>
#include <string>

#include "auth/text.hpp"
#include "store/database.hpp"

namespace sv::notifications {

namespace {

constexpr std::size_t kMaxLink = 512;

}  // namespace

bool is_internal_link(std::string_view link) {
  if (link.empty() || link.size() > kMaxLink || link.front() != '/') return false;
  if (link.find("//") != std::string_view::npos) return false;
  for (char ch : link) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
    // refused as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  return true;
}

std::int64_t notify(AppContext& ctx, std::int64_t user_id, std::string_view title, std::string_view body,
                    std::string_view link) {
  const std::string t = auth::utf8_prefix(auth::trim(title), kMaxTitle);
  // Tested after trimming, so a title of spaces alone throws before anything is written.
  if (t.empty()) throw std::invalid_argument("notification without a title");
  const std::string b = auth::utf8_prefix(auth::trim(body), kMaxBody);
  store::Value body_value = nullptr;
  if (!b.empty()) body_value = b;
  store::Value link_value = nullptr;
  // A refused link doesn't fail the call: "//host/x" just leaves the column NULL.
  if (is_internal_link(link)) link_value = std::string(link);
  return ctx.db
      .query_one("INSERT INTO notifications (user_id, title, body, link, created_at) VALUES (?, ?, ?, ?, ?) RETURNING id",
                 {user_id, t, body_value, link_value, ctx.clock.now_ms()})
      ->integer("id");
}

}  // namespace sv::notifications
