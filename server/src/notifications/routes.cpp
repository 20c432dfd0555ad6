/*
 * Serves the signed-in user's notifications as JSON. Each handler first resolves the user through
 * require_user() and puts that user id in its SQL, so a request reaches only its owner's rows. The
 * read_at column carries the state they share: NULL means unread, and marking fills it from the
 * context's clock.
 */
#include "notifications/routes.hpp"

#include <algorithm>

#include "auth/current_user.hpp"
#include "store/database.hpp"

namespace sv::notifications {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNotFound = "اعلان پیدا نشد";
// The bell polls every half minute; the newest ones are what it shows.
constexpr std::int64_t kListLimit = 100;

json item_json(const store::Row& r) {
  // Sent as a string, so a client that keeps numbers as doubles doesn't round an id above 2^53.
  return json{{"id", std::to_string(r.integer("id"))},
              {"title", r.text("title")},
              {"body", r.is_null("body") ? json(nullptr) : json(r.text("body"))},
              {"link", r.is_null("link") ? json(nullptr) : json(r.text("link"))},
              {"read", !r.is_null("read_at")},
              {"created_at", iso_utc(r.integer("created_at"))}};
}

Response list(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  auto rows = ctx.db.query(
      "SELECT id, title, body, link, read_at, created_at FROM notifications WHERE user_id = ? "
      "ORDER BY id DESC LIMIT ?",
      {who.user_id, kListLimit});
  json items = json::array();
  for (const auto& r : rows) items.push_back(item_json(r));
  // Counts beyond the listed rows: with 250 unread, items holds 100 and unread says 250. COUNT(*)
  // gives a row even when nothing matches, so the result is read without a check.
  const auto unread = ctx.db.query_one(
      "SELECT COUNT(*) AS n FROM notifications WHERE user_id = ? AND read_at IS NULL", {who.user_id});
  return http::json(json{{"items", std::move(items)}, {"unread", unread->integer("n")}});
}

Response read_one(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const std::string& raw = req.param("notificationId");
  // Eighteen digits stay below the 64-bit limit of about 9.2e18, so stoll cannot overflow.
  // Malformed ids answer like unknown ones.
  if (raw.empty() || raw.size() > 18 || !std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw ApiError{404, kNotFound};
  const std::int64_t id = std::stoll(raw);
  bool found = false;
  ctx.db.transaction([&] {
    // Someone else's notification answers as an unknown one.
    found = ctx.db.query_one("SELECT id FROM notifications WHERE id = ? AND user_id = ?", {id, who.user_id})
                .has_value();
    // A notification already read keeps its first read_at, and the request still succeeds.
    if (found)
      ctx.db.exec("UPDATE notifications SET read_at = ? WHERE id = ? AND read_at IS NULL", {ctx.clock.now_ms(), id});
  });
  if (!found) throw ApiError{404, kNotFound};
  return http::json(json::object());
}

Response read_all(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  ctx.db.exec("UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL",
              {ctx.clock.now_ms(), who.user_id});
  return http::json(json::object());
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  auto add = [&](const char* method, const char* path, Response (*fn)(AppContext&, const Request&)) {
    // The handler runs after this function has returned, so it copies c and fn; the context must
    // outlive the router.
    router.add(method, std::string("/api/v1/me/notifications") + path,
               [c, fn](const Request& req) { return fn(*c, req); });
  };
  add("GET", "", list);
  add("POST", "/read-all", read_all);
  add("POST", "/{notificationId}/read", read_one);
}

}  // namespace sv::notifications
