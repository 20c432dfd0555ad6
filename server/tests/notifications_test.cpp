/*
 * Exercises the notification producer, the link check and the HTTP routes against a real test
 * database. Rows go in through notify inside a transaction and come back either straight from the
 * notifications table or through the list route, so storage and API are checked separately. The
 * fixture signs in two users, alice and bob, so that what one of them does can be shown not to
 * touch the other. Requests run in process: a local router finds the handler and calls it
 * directly, without a listener.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "notifications/notifications.hpp"
#include "notifications/routes.hpp"
#include "store/database.hpp"
#include "support/app_fixture.hpp"

namespace sv::notifications {
namespace {

using apptest::App;
using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

// The shared fixture's router carries auth and projects; these routes get their own.
class NotificationsTest : public ::testing::Test {
 protected:
  // The routes must be registered before the first call, or call would find no match and pass the
  // request on to the app. The ids are looked up with the tokens, so signing in comes first.
  void SetUp() override {
    register_routes(router, app.ctx());
    alice = app.sign_in("09121111111");
    bob = app.sign_in("09122222222");
    alice_id = user_id(alice);
    bob_id = user_id(bob);
  }

  // Tries the local router first and falls back to the app's own dispatch when no route matches.
  // An empty token sends no authorization header at all, which is how the 401 cases are made.
  Reply call(const std::string& method, const std::string& path, const std::string& token) {
    auto m = router.match(method, path);
    if (m.kind != http::Match::Kind::Found) return app.call(method, path, nullptr, token);
    http::Request req;
    req.method = method;
    req.path = req.target = path;
    req.params = m.params;
    if (!token.empty()) req.headers["authorization"] = "Bearer " + token;
    http::Response res;
    // The handler is called directly, so nothing else here turns a thrown ApiError into a reply.
    // Without this catch a refused request would end the test with an exception instead of a
    // status to check.
    try {
      res = m.route->handler(req);
    } catch (const http::ApiError& e) {
      res = http::error(e.status, e.detail);
    }
    // With exceptions switched off, a body that is not JSON gives a discarded value instead of
    // throwing, so the status can still be checked.
    return {res.status, json::parse(res.body, nullptr, false), res.headers};
  }
  // The API sends ids as JSON strings, hence the conversion before comparing with integer columns.
  std::int64_t user_id(const Tokens& t) {
    return std::stoll(app.call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"].get<std::string>());
  }
  std::int64_t add(std::int64_t user, const std::string& title, const std::string& body = {},
                   const std::string& link = {}) {
    std::int64_t id = 0;
    // The id is carried out by reference because the lambda returns nothing. An exception from
    // notify passes through the transaction to the caller, which the blank title check relies on.
    app.db().transaction([&] { id = notify(app.ctx(), user, title, body, link); });
    return id;
  }
  json list(const Tokens& t) {
    auto r = call("GET", "/api/v1/me/notifications", t.token);
    EXPECT_EQ(r.status, 200) << r.detail();
    return r.body;
  }

  App app;
  http::Router router;
  Tokens alice, bob;
  std::int64_t alice_id = 0, bob_id = 0;
};

// A link passes if it starts with a single slash and holds no empty segment, backslash or control
// character. Browsers read "//host" and "/\host" as another site, so a leading slash alone is not
// enough. The NUL case needs the explicit length 6, since a plain literal would stop after "/p/".
// The last case is 601 characters long and fails on length alone.
TEST(NotificationLink, OnlyInAppPathsPass) {
  struct Case {
    std::string link;
    bool ok;
  } cases[] = {
      {"/p/3/tasks", true},
      {"/p/3/team", true},
      {"/", true},
      {"/p/3/letters?id=12#top", true},
      {"", false},
      {"p/3/tasks", false},
      {"//evil.example/p/3", false},
      {"/p//3", false},
      {"/\\evil.example", false},
      {"https://evil.example/p/3", false},
      {"javascript:alert(1)", false},
      {" /p/3", false},
      {"/p/3\n", false},
      {"/p/\t3", false},
      {std::string("/p/\0/x", 6), false},
      {"/p/3\x7f", false},
      {"/" + std::string(600, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_internal_link(c.link), c.ok) << c.link;
}

TEST_F(NotificationsTest, ProducerStoresCleanFieldsAndDropsForeignLinks) {
  const auto a = add(alice_id, "  کار تازه  ", "  برای شما  ", "/p/3/tasks");
  const auto b = add(alice_id, "نامهٔ تازه", "", "https://evil.example/");
  // ASCII filler makes bytes and characters the same number, so 300 and 1200 can be compared with
  // the limits through size().
  const auto c = add(alice_id, std::string(300, 'x'), std::string(1200, 'y'), "//evil.example");

  auto row = app.db().query_one("SELECT * FROM notifications WHERE id = ?", {a});
  EXPECT_EQ(row->integer("user_id"), alice_id);
  EXPECT_EQ(row->text("title"), "کار تازه");
  EXPECT_EQ(row->text("body"), "برای شما");
  EXPECT_EQ(row->text("link"), "/p/3/tasks");
  EXPECT_TRUE(row->is_null("read_at"));
  // The match is exact because the test clock is not advanced between the insert and this line.
  EXPECT_EQ(row->integer("created_at"), app.clock.now_ms());

  // An empty body is stored as NULL rather than as an empty string, and a refused link is dropped
  // without losing the notification.
  row = app.db().query_one("SELECT * FROM notifications WHERE id = ?", {b});
  EXPECT_TRUE(row->is_null("body"));
  EXPECT_TRUE(row->is_null("link"));

  row = app.db().query_one("SELECT * FROM notifications WHERE id = ?", {c});
  EXPECT_EQ(row->text("title").size(), kMaxTitle);
  EXPECT_EQ(row->text("body").size(), kMaxBody);
  EXPECT_TRUE(row->is_null("link"));

  // Trimming leaves nothing of a blank title, and that is an error, unlike a blank body.
  EXPECT_THROW(add(alice_id, "   "), std::invalid_argument);
}

TEST_F(NotificationsTest, ProducerBelongsToTheCallersTransaction) {
  // The notification is written first and the caller fails afterwards, so an empty list proves
  // that the rollback took the row along. Had notify committed by itself, the row would remain.
  EXPECT_THROW(app.db().transaction([&] {
    notify(app.ctx(), alice_id, "نباید بماند");
    throw std::runtime_error("the caller's write failed");
  }),
               std::runtime_error);
  EXPECT_EQ(list(alice)["items"], json::array());
}

TEST_F(NotificationsTest, ListShowsOnlyOwnNewestFirstWithUnreadCount) {
  const auto first = add(alice_id, "اول", "متن", "/p/1/team");
  // Five seconds apart, the two rows have different times. The clock then stands still, so the
  // second row's created_at equals the current time below.
  app.clock.advance_s(5);
  const auto second = add(alice_id, "دوم");
  add(bob_id, "مال باب");

  const json l = list(alice);
  EXPECT_EQ(l["unread"], 2);
  ASSERT_EQ(l["items"].size(), 2u);
  // Comparing the whole object also catches a field that is added or missing, and fixes that
  // absent texts are sent as null.
  EXPECT_EQ(l["items"][0], (json{{"id", std::to_string(second)},
                                 {"title", "دوم"},
                                 {"body", nullptr},
                                 {"link", nullptr},
                                 {"read", false},
                                 {"created_at", iso_utc(app.clock.now_ms())}}));
  EXPECT_EQ(l["items"][1]["id"], std::to_string(first));
  EXPECT_EQ(l["items"][1]["body"], "متن");
  EXPECT_EQ(l["items"][1]["link"], "/p/1/team");

  EXPECT_EQ(list(bob)["items"].size(), 1u);
  EXPECT_EQ(list(bob)["items"][0]["title"], "مال باب");
  EXPECT_EQ(call("GET", "/api/v1/me/notifications", "").status, 401);
}

TEST_F(NotificationsTest, UnreadCountsBeyondTheListedItems) {
  app.db().transaction([&] {
    // All 105 rows carry the same clock time, so finding number 104 first also checks the order
    // among equal times. The list stops at 100 while the unread figure still counts the 5 rows
    // left out.
    for (int i = 0; i < 105; ++i) notify(app.ctx(), alice_id, "اعلان " + std::to_string(i));
  });
  const json l = list(alice);
  EXPECT_EQ(l["unread"], 105);
  EXPECT_EQ(l["items"].size(), 100u);
  EXPECT_EQ(l["items"][0]["title"], "اعلان 104");
}

TEST_F(NotificationsTest, MarkReadOnlyTouchesOwnNotifications) {
  const auto mine = add(alice_id, "مال من");
  add(alice_id, "دومی");
  const auto bobs = add(bob_id, "مال باب");

  auto r = call("POST", "/api/v1/me/notifications/" + std::to_string(mine) + "/read", alice.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body, json::object());
  json l = list(alice);
  EXPECT_EQ(l["unread"], 1);
  // The marked notification is the older of the two, so it is at index 1 in a newest-first list.
  EXPECT_EQ(l["items"][1]["read"], true);
  EXPECT_EQ(l["items"][0]["read"], false);
  // Marking again changes nothing and still succeeds.
  EXPECT_EQ(call("POST", "/api/v1/me/notifications/" + std::to_string(mine) + "/read", alice.token).status, 200);

  // Another user's id, an unknown id, malformed ids and a number too big for 64 bits all get the
  // same 404 and text. The reply therefore does not reveal that bob's notification exists.
  for (const std::string& id : std::vector<std::string>{std::to_string(bobs), "999999", "abc", "-1", "1e2", std::string(30, '9')}) {
    auto refused = call("POST", "/api/v1/me/notifications/" + id + "/read", alice.token);
    EXPECT_EQ(refused.status, 404) << id;
    EXPECT_EQ(refused.detail(), "اعلان پیدا نشد");
  }
  EXPECT_EQ(list(bob)["unread"], 1);

  r = call("POST", "/api/v1/me/notifications/read-all", alice.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  l = list(alice);
  EXPECT_EQ(l["unread"], 0);
  for (const auto& item : l["items"]) EXPECT_EQ(item["read"], true);
  // Marking everything as read is limited to the caller: bob's notification stays unread.
  EXPECT_EQ(list(bob)["unread"], 1);
  EXPECT_EQ(call("POST", "/api/v1/me/notifications/read-all", "").status, 401);
}

}  // namespace
}  // namespace sv::notifications
