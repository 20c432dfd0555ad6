/*
 * Starts a real HTTP server on a loopback port and checks what comes back over the socket:
 * statuses, headers, bodies and whether the connection stays open. A test fills a Router, builds a
 * Listener from it and a Settings, calls start(), then talks to it through Client, either with a
 * formed request or with raw bytes. The basic tests share one fixture and its routes. The log,
 * heavy-route, gzip and pool tests build their own server, because there the thread counts and the
 * order of blocking and releasing handlers are what is tested.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http/listener.hpp"
#include "http_test_client.hpp"
#include "store/database.hpp"

namespace sv::http {
namespace {

using sv::testing::Client;
using sv::testing::Reply;

// gtest builds a new fixture object for each test, so a test may stop, replace or reconfigure its
// listener without touching the next one.
class ListenerTest : public ::testing::Test {
 protected:
  static Settings test_settings() {
    Settings s;
    // Port 0 lets the system pick a free port. Clients must therefore ask listener->port() for the
    // real number after start().
    s.listen_port = 0;
    s.threads = 2;
    s.quiet = true;
    // Origins are compared whole: the CORS test expects another port, a longer host or other
    // letter case to get no grant.
    s.allow_origins = {"app://localhost", "http://localhost:5173"};
    return s;
  }

  void SetUp() override {
    router.add("GET", "/api/v1/health", [](const Request&) { return json({{"ok", true}}); });
    router.add("POST", "/api/v1/echo", [](const Request& r) {
      // The handler has no checks of its own. The 400 answers for broken JSON, a missing phone and
      // a phone that is not text come out of these two helpers.
      auto body = json_object_body(r);
      return json({{"phone", required_string(body, "phone")}});
    });
    // Sends back what the handler was given after parsing, so a test can compare the decoded id,
    // query, path and header. An absent Authorization becomes "" to keep the field a string.
    router.add("GET", "/api/v1/items/{id}", [](const Request& r) {
      return json({{"id", r.param("id")},
                   {"tags", r.query_values("tag")},
                   {"path", r.path},
                   {"auth", r.header("Authorization").value_or("")},
                   {"ip", r.remote_ip}});
    });
    // The {id} pattern above fits this path too and is added first. A router that took the first
    // fit would answer with the echo, so this order is what gives the "literal wins" check its
    // meaning.
    router.add("GET", "/api/v1/items/unread", [](const Request&) { return json({{"unread", true}}); });
    router.add("DELETE", "/api/v1/items/{id}", [](const Request&) {
      Response r;
      r.status = 204;
      // A 204 has no body, so there is no type to announce.
      r.content_type.clear();
      return r;
    });
    // This route raises its own body limit to 1 MiB. The 600 KiB upload passes here, while 300 KiB
    // sent to the echo route gets a 413.
    router.add(
        "PUT", "/api/v1/upload",
        [](const Request& r) { return json({{"size", r.body.size()}}); }, RouteOptions{1024 * 1024});
    router.add("GET", "/api/v1/conflict", [](const Request&) -> Response {
      // The third part holds extra response headers; ErrorHeadersAndAllow looks for this
      // Retry-After in the 409.
      throw ApiError{409, "این نام پیش‌تر ثبت شده است", {{"Retry-After", "5"}}};
    });
    router.add("GET", "/api/v1/crash", [](const Request&) -> Response {
      // The message plays the part of internal detail: the client must get the general 500 text,
      // without "token abc" in it.
      throw std::runtime_error("db said no for token abc");
    });
    router.add("GET", "/api/v1/busy", [](const Request&) -> Response {
      throw store::BusyError("transaction still colliding");
    });
    router.add("GET", "/api/v1/odd-header", [](const Request&) {
      // Written out as it stands, this value would end the X-Note line and begin a Set-Cookie
      // header.
      return json({}).set_header("X-Note", "a\r\nSet-Cookie: evil=1");
    });
    settings = test_settings();
    listener = std::make_unique<Listener>(router, settings);
    listener->start();
  }

  void TearDown() override { listener->stop(); }

  // The server still answers on a fresh connection.
  void expect_alive() {
    Client c(listener->port());
    EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);
  }

  // Members are destroyed from the last to the first, so the listener goes before the router and
  // settings it was built from. Keep it declared last.
  Router router;
  Settings settings;
  std::unique_ptr<Listener> listener;
};

// Every case gets its own connection, so one that ends in a close cannot disturb the next. The raw
// text goes out byte for byte, which lets malformed requests reach the parser.
TEST_F(ListenerTest, BadInputGetsAPersianJsonError) {
  struct Case {
    std::string name;
    std::string raw;
    int status;
    std::string detail;
    // True when the server must hang up after the error. In the table that is bad syntax, a bad
    // target or too much data; routing errors, handler errors and unusable JSON in a well-framed
    // body leave the connection open.
    bool closes;
  };
  // 300 * 1024 is 307200 bytes, which is 4b000 in hex: the chunk size written by hand in the
  // chunked case. Change one and the other must follow, or that case tests a broken chunk instead
  // of the limit.
  const std::string big(300 * 1024, 'x');
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", 400, "درخواست نامعتبر است", true},
      {"bad version", "GET /api/v1/health HTTP/7.2\r\nHost: t\r\n\r\n", 400, "درخواست نامعتبر است",
       true},
      {"bad header line", "GET /api/v1/health HTTP/1.1\r\nHost t\r\n\r\n", 400,
       "درخواست نامعتبر است", true},
      {"two lengths", "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       400, "درخواست نامعتبر است", true},
      {"not json", "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\n{\"phone\":", 400,
       "بدنهٔ درخواست JSON معتبر نیست", false},
      {"wrong type", "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 11\r\n\r\n{\"phone\":5}", 400,
       "فیلد «phone» باید متن باشد", false},
      {"missing field", "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}", 400,
       "فیلد «phone» لازم است", false},
      {"body over the limit",
       "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) +
           "\r\n\r\n" + big,
       413, "بدنهٔ درخواست بیش از اندازهٔ مجاز است", true},
      {"chunked body over the limit",
       "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n4b000\r\n" + big +
           "\r\n0\r\n\r\n",
       413, "بدنهٔ درخواست بیش از اندازهٔ مجاز است", true},
      {"header over the limit",
       "GET /api/v1/health HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431,
       "سرآیندهای درخواست بیش از اندازهٔ مجاز است", true},
      {"unknown route", "GET /api/v1/nothing-here HTTP/1.1\r\nHost: t\r\n\r\n", 404, "مسیر پیدا نشد",
       false},
      {"unknown route, no web root", "GET /index.html HTTP/1.1\r\nHost: t\r\n\r\n", 404, "مسیر پیدا نشد",
       false},
      {"wrong method", "PUT /api/v1/items/3 HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405,
       "این روش برای این مسیر پذیرفته نیست", false},
      {"NUL in path", "GET /api/v1/items/a%00b HTTP/1.1\r\nHost: t\r\n\r\n", 400,
       "آدرس درخواست نامعتبر است", true},
      {"broken escape in path", "GET /api/v1/items/%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400,
       "آدرس درخواست نامعتبر است", true},
      {"broken escape in query", "GET /api/v1/items/1?tag=%4 HTTP/1.1\r\nHost: t\r\n\r\n", 400,
       "آدرس درخواست نامعتبر است", true},
      {"target not a path", "GET http://elsewhere/ HTTP/1.1\r\nHost: t\r\n\r\n", 400,
       "آدرس درخواست نامعتبر است", true},
      {"handler refuses", "GET /api/v1/conflict HTTP/1.1\r\nHost: t\r\n\r\n", 409,
       "این نام پیش‌تر ثبت شده است", false},
      {"handler throws", "GET /api/v1/crash HTTP/1.1\r\nHost: t\r\n\r\n", 500, "خطای داخلی سرور", false},
      {"database kept colliding", "GET /api/v1/busy HTTP/1.1\r\nHost: t\r\n\r\n", 503,
       "پایگاه داده در این لحظه پرکار است؛ چند لحظهٔ دیگر دوباره تلاش کنید", false},
      {"path not UTF-8", "GET /api/v1/items/%D8%FF HTTP/1.1\r\nHost: t\r\n\r\n", 400,
       "آدرس درخواست نامعتبر است", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(listener->port());
    client.send_raw(c.raw);
    auto reply = client.read();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    // Parser errors that come up before any route is chosen must have the same JSON form as
    // handler errors.
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->detail(), c.detail);
    EXPECT_EQ(reply->body.find("token abc"), std::string::npos);
    // A second request on the same connection shows that the first was consumed to its end. Body
    // bytes left over would be read as the start of this request line.
    if (c.closes) EXPECT_TRUE(client.closed());
    else EXPECT_EQ(client.request("GET", "/api/v1/health").status, 200);  // same connection
    expect_alive();
  }
}

TEST_F(ListenerTest, ErrorHeadersAndAllow) {
  Client c(listener->port());
  EXPECT_EQ(c.request("GET", "/api/v1/conflict").header("retry-after"), "5");
  // /items/{id} is registered for GET and DELETE only. HEAD is in the list without a route of its
  // own because it comes with GET.
  EXPECT_EQ(c.request("POST", "/api/v1/items/1").header("allow"), "GET, DELETE, HEAD");
  // A line break in a header value never starts a new header.
  Reply odd = c.request("GET", "/api/v1/odd-header");
  EXPECT_EQ(odd.status, 200);
  // The answer is still a 200: the bad value is dealt with when headers are written, and the
  // request does not fail for it.
  EXPECT_FALSE(odd.has("set-cookie"));
}

TEST_F(ListenerTest, DecodesPathAndQueryAndKeepsTheConnection) {
  Client c(listener->port());
  // The id is six escaped bytes that make three letters. In the query "+" becomes a space, a
  // repeated tag gives a list in order, and a bare "x" without "=" is accepted and leaves the tags
  // alone.
  Reply r = c.request("GET", "/api/v1/items/%D8%A7%D9%84%D9%81?tag=a+b&tag=%C3%A9&x",
                      {{"Authorization", "Bearer t0k"}});
  ASSERT_EQ(r.status, 200);
  auto j = r.json();
  EXPECT_EQ(j["id"], "الف");
  EXPECT_EQ(j["tags"], nlohmann::json({"a b", "é"}));
  // The path reaches the handler decoded and without its query string.
  EXPECT_EQ(j["path"], "/api/v1/items/الف");
  EXPECT_EQ(j["auth"], "Bearer t0k");
  EXPECT_EQ(j["ip"], "127.0.0.1");

  EXPECT_EQ(c.request("GET", "/api/v1/items/unread").json()["unread"], true);  // literal wins
  // A trailing slash leads to the same route.
  EXPECT_EQ(c.request("GET", "/api/v1/items/unread/").json()["unread"], true);
  Reply del = c.request("DELETE", "/api/v1/items/4");
  EXPECT_EQ(del.status, 204);
  EXPECT_EQ(del.body, "");
  // Body bytes sent after the 204 by mistake would show up here, in the next answer on this
  // connection.
  EXPECT_EQ(c.request("GET", "/api/v1/health").body, R"({"ok":true})");
}

TEST_F(ListenerTest, HeadAnswersWithoutBody) {
  Client c(listener->port());
  Reply get = c.request("GET", "/api/v1/health");
  Reply head = c.request("HEAD", "/api/v1/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD reports the length that GET would send, though nothing follows the headers.
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);  // stream still in step
}

TEST_F(ListenerTest, RouteBodyLimitAndContinue) {
  Client c(listener->port());
  // 614400 bytes: below this route's 1 MiB, yet twice the size that the echo route refuses.
  std::string body(600 * 1024, 'z');
  EXPECT_EQ(c.request("PUT", "/api/v1/upload", {}, body).json()["size"], body.size());

  // Only the headers go out. The client holds back its five bytes until it has read the 100, so a
  // server that waited for the body first would leave both sides waiting.
  c.send_raw("PUT /api/v1/upload HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  auto interim = c.read();
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  c.send_raw("hello");
  auto done = c.read();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->json()["size"], 5);
}

TEST_F(ListenerTest, SurvivesAbruptClientsAndKeepsServingInParallel) {
  for (int i = 0; i < 20; ++i) {
    Client c(listener->port());
    // Odd rounds promise 100 body bytes and send 4; even rounds stop inside the request line. Both
    // leave the server with a half-read request when the client goes out of scope.
    c.send_raw(i % 2 ? "POST /api/v1/echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"ph"
                     : "GET /api/v1/hea");
  }  // each closes mid-request
  std::vector<std::thread> workers;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      // Eight connections stay open at once on a server with two network threads, so a thread
      // cannot belong to one connection for its whole life without holding up others.
      Client c(listener->port());
      // The comparison adds 1 for a 200 and 0 for anything else: 8 clients times 50 requests gives
      // the 400 expected below.
      for (int i = 0; i < 50; ++i) ok += c.request("GET", "/api/v1/items/7").status == 200;
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(ok.load(), 400);
}

TEST_F(ListenerTest, HttpOneZeroClosesUnlessKeptAlive) {
  Client c(listener->port());
  // HTTP/1.0 needs no Host header, and without a keep-alive request the connection ends after one
  // answer.
  c.send_raw("GET /api/v1/health HTTP/1.0\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(c.closed());
}

TEST_F(ListenerTest, IdleConnectionsAreClosed) {
  // The running listener was built with the default timeouts, so it is stopped and a new one is
  // made from the changed settings. The routes are reused as they are.
  listener->stop();
  settings.idle_timeout = std::chrono::seconds(1);
  settings.read_timeout = std::chrono::seconds(1);
  listener = std::make_unique<Listener>(router, settings);
  listener->start();
  Client c(listener->port());
  EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);
  // The clock starts once the answer is in, so it measures idle time alone. The limit is 1 s; the
  // 4 s bound leaves room for a busy machine.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));

  Client slow(listener->port());
  // A request that has begun but lacks its closing blank line must not hold the connection open
  // either.
  slow.send_raw("GET /api/v1/health HTTP/1.1\r\n");  // and never finishes
  EXPECT_TRUE(slow.closed());
}

TEST_F(ListenerTest, BindFailureIsReported) {
  Settings s = test_settings();
  s.listen_port = listener->port();
  // Building the second listener must succeed: the port is taken only in start(), and that is
  // where the error has to appear.
  Listener second(router, s);
  EXPECT_THROW(second.start(), std::runtime_error);
}

// CORS

TEST_F(ListenerTest, CorsForListedOriginsOnly) {
  struct Case {
    const char* origin;
    bool granted;
  };
  // The refused origins sit close to the listed ones: the next port number, a listed origin as a
  // mere prefix, and the same text in capitals.
  const Case cases[] = {
      {"app://localhost", true},
      {"http://localhost:5173", true},
      {"http://localhost:5174", false},
      {"https://app.example", false},
      {"app://localhost.evil", false},
      {"APP://LOCALHOST", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    Client client(listener->port());
    Reply r = client.request("GET", "/api/v1/health", {{"Origin", c.origin}});
    // The browser enforces CORS, not the server: an unlisted origin gets its normal answer, only
    // without the header that lets the page read it.
    EXPECT_EQ(r.status, 200);  // never refused by the server
    EXPECT_EQ(r.header("access-control-allow-origin"), c.granted ? c.origin : "");
    // An answer that depends on the Origin must say so to caches. Without a grant this small
    // answer has no Vary at all.
    EXPECT_EQ(r.has("vary"), c.granted);
    // Errors carry the grant too, so the page can read their detail.
    Reply missing = client.request("GET", "/api/v1/none", {{"Origin", c.origin}});
    EXPECT_EQ(missing.header("access-control-allow-origin"), c.granted ? c.origin : "");
  }
}

TEST_F(ListenerTest, Preflight) {
  Client c(listener->port());
  // No OPTIONS route is registered, so the listener answers the preflight itself.
  Reply r = c.request("OPTIONS", "/api/v1/items/9",
                      {{"Origin", "app://localhost"},
                       {"Access-Control-Request-Method", "DELETE"},
                       {"Access-Control-Request-Headers", "authorization,content-type"}});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("access-control-allow-origin"), "app://localhost");
  // The list is the same fixed one for any path: /items/{id} itself takes only GET and DELETE.
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(r.header("access-control-allow-headers"), "Authorization, Content-Type");
  EXPECT_EQ(r.header("access-control-max-age"), "600");
  EXPECT_EQ(r.header("vary"), "Origin");

  Reply refused = c.request("OPTIONS", "/api/v1/items/9",
                            {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "DELETE"}});
  // A refused preflight is also a 204. The missing grant headers are what make the browser give
  // up.
  EXPECT_EQ(refused.status, 204);
  EXPECT_FALSE(refused.has("access-control-allow-origin"));
  EXPECT_FALSE(refused.has("access-control-allow-methods"));

  // The path is still looked up: an allowed origin does not turn an unknown route into a 204.
  EXPECT_EQ(c.request("OPTIONS", "/api/v1/nothing", {{"Origin", "app://localhost"}}).status, 404);
}

TEST_F(ListenerTest, SameOriginPassesUntouched) {
  Client c(listener->port());
  Reply r = c.request("GET", "/api/v1/health", {{"Origin", "http://test"}});  // Host: test
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.has("access-control-allow-origin"));
  EXPECT_FALSE(c.request("GET", "/api/v1/health").has("access-control-allow-origin"));
}

// Access log

TEST(ListenerLog, OneLinePerRequestWithoutSecrets) {
  Router router;
  router.add("POST", "/api/v1/auth/verify", [](const Request&) -> Response {
    throw std::runtime_error("storage failed");
  });
  router.add("GET", "/api/v1/auth/me", [](const Request&) { return json({{"ok", true}}); });
  Settings s;
  s.listen_port = 0;
  s.threads = 1;

  // The same routes are served twice, so the two runs differ only in the quiet setting.
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "logging");
    s.quiet = quiet;
    Listener l(router, s);
    l.start();
    ::testing::internal::CaptureStderr();
    {
      Client c(l.port());
      // The private values are spread over the places a request can carry them: the query string,
      // the Authorization header and, in the next request, the JSON body.
      c.request("GET", "/api/v1/auth/me?sig=SIGVALUE", {{"Authorization", "Bearer TOKENVALUE"}});
      c.request("POST", "/api/v1/auth/verify", {{"Content-Type", "application/json"}},
                R"({"phone":"09121234567","code":"654321"})");
    }
    // The server stops before the capture is read, so its threads are not still writing lines at
    // that point.
    l.stop();
    std::string log = ::testing::internal::GetCapturedStderr();
    for (const char* secret : {"SIGVALUE", "TOKENVALUE", "654321", "09121234567"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // The failure itself is always logged.
    EXPECT_NE(log.find("storage failed"), std::string::npos);
    if (quiet) {
      // quiet removes the line per request but not the failure message checked above.
      EXPECT_EQ(log.find("GET /api/v1/auth/me"), std::string::npos);
    } else {
      // The status comes straight after the path, so this also proves that "?sig=..." was cut from
      // the logged target.
      EXPECT_NE(log.find("GET /api/v1/auth/me 200 "), std::string::npos) << log;
      EXPECT_NE(log.find("POST /api/v1/auth/verify 500 "), std::string::npos) << log;
    }
  }
}


// Heavy routes

Settings one_thread() {
  Settings s;
  s.listen_port = 0;
  // With a single network thread, a handler that blocks it stops every other connection, which
  // makes such a block visible to a test.
  s.threads = 1;
  s.quiet = true;
  return s;
}

// One network thread: a heavy answer that cannot finish until another connection has been
// answered shows whether that connection was held up behind it.
TEST(ListenerHeavy, OtherConnectionsAreAnsweredWhileAHeavyRouteWorks) {
  std::promise<void> quick_answered;
  // A plain future can only be moved; the shared one can be copied into the handler and waited on
  // from there.
  auto quick_done = quick_answered.get_future().share();
  Router router;
  router.add("GET", "/api/v1/health", [](const Request&) { return json({{"ok", true}}); });
  RouteOptions heavy;
  heavy.heavy = true;
  router.add(
      "GET", "/api/v1/export",
      [quick_done](const Request& r) {
        // If the quick request is stuck behind this one, the wait runs out after 5 s and in_time
        // is false. The test then fails with a clear message and does not hang.
        bool in_time = quick_done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return json({{"in_time", in_time}, {"id", r.query_values("id")}});
      },
      heavy);
  Listener l(router, one_thread());
  l.start();

  std::thread slow([&] {
    Client c(l.port());
    Reply r = c.request("GET", "/api/v1/export?id=7");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["in_time"], true) << "the quick request waited for the heavy one";
    EXPECT_EQ(r.json()["id"], nlohmann::json::array({"7"}));
    // The connection goes on serving after a heavy answer.
    EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);
  });
  // The heavy request is on its way before the quick one starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    Client c(l.port());
    EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);
  }
  // Set only after the quick answer has been read, so in_time can be true only if the two requests
  // overlapped.
  quick_answered.set_value();
  slow.join();
  l.stop();
}

TEST(ListenerHeavy, AHeavyHandlersErrorsAreAnsweredAsUsual) {
  Router router;
  RouteOptions heavy;
  heavy.heavy = true;
  // Heavy work runs away from the network thread, where an exception that escapes would end the
  // whole program. It has to be caught there and turned into the same answer as on an ordinary
  // route.
  router.add("GET", "/api/v1/locked", [](const Request&) -> Response { throw ApiError{409, "قفل است"}; }, heavy);
  router.add("GET", "/api/v1/crash", [](const Request&) -> Response { throw std::runtime_error("boom"); }, heavy);
  Listener l(router, one_thread());
  l.start();
  ::testing::internal::CaptureStderr();
  {
    Client c(l.port());
    Reply locked = c.request("GET", "/api/v1/locked");
    EXPECT_EQ(locked.status, 409);
    EXPECT_EQ(locked.detail(), "قفل است");
    // Sent on the connection that just carried the 409, so a heavy error must also leave the
    // stream usable.
    EXPECT_EQ(c.request("GET", "/api/v1/crash").status, 500);
  }
  l.stop();
  ::testing::internal::GetCapturedStderr();
}

// Compressed JSON answers

std::string gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window; adding 16 tells zlib to expect a gzip header and trailer and not its
  // own format.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out;
  char buf[16384];
  // zlib declares its input pointer non-const, though inflate only reads from it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // Each pass fills buf afresh and appends what was produced. A whole stream ends with
  // Z_STREAM_END; input cut short ends with Z_BUF_ERROR once no progress is possible, so the loop
  // does not spin.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  EXPECT_EQ(rc, Z_STREAM_END) << "not a whole gzip stream";
  return out;
}

TEST(ListenerGzip, LargeJsonIsGzippedForClientsThatTakeIt) {
  Router router;
  router.add("GET", "/api/v1/rows", [](const Request&) {
    nlohmann::json rows = nlohmann::json::array();
    // 300 similar rows make the body both large enough to be compressed and repetitive enough to
    // shrink below a quarter.
    for (int i = 0; i < 300; ++i) rows.push_back({{"id", std::to_string(i)}, {"name", "کارگر شمارهٔ " + std::to_string(i)}});
    return json({{"rows", rows}});
  });
  router.add("GET", "/api/v1/small", [](const Request&) { return json({{"ok", true}}); });
  Listener l(router, one_thread());
  l.start();
  Client c(l.port());
  Reply plain = c.request("GET", "/api/v1/rows");
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.header("content-encoding"), "");
  // Vary is there on the plain answer too. Otherwise a cache could hand this copy to gzip clients,
  // or the packed one to clients that cannot read it.
  EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
  ASSERT_GT(plain.body.size(), 10000u);

  Reply packed = c.request("GET", "/api/v1/rows", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(packed.header("content-encoding"), "gzip");
  EXPECT_EQ(packed.header("vary"), "Accept-Encoding");
  EXPECT_EQ(packed.header("content-length"), std::to_string(packed.body.size()));
  EXPECT_LT(packed.body.size(), plain.body.size() / 4);
  EXPECT_EQ(gunzip(packed.body), plain.body);

  Reply head = c.request("HEAD", "/api/v1/rows", {{"Accept-Encoding", "gzip"}});
  // HEAD must announce the length of the compressed form, equal to what the GET with gzip really
  // sent.
  EXPECT_EQ(head.header("content-length"), std::to_string(packed.body.size()));

  // "q=0" is a refusal, so finding the word gzip in the header is not enough. br gets no
  // compressed form here either, and the plain body comes back.
  EXPECT_EQ(c.request("GET", "/api/v1/rows", {{"Accept-Encoding", "gzip;q=0, br"}}).body, plain.body);
  Reply small = c.request("GET", "/api/v1/small", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(small.body, R"({"ok":true})");
  EXPECT_EQ(small.header("content-encoding"), "");
  l.stop();
}

// The database threads

Settings pool_settings() {
  Settings s = one_thread();
  // Four pool threads beside one network thread: four handlers can be inside at once only if they
  // run on the pool.
  s.database_threads = 4;
  return s;
}

// Four requests on four connections, all held inside their handlers at once (so they run
// on the pool, not on the single network thread), each failing its own way.
TEST(ListenerPool, EachFailureIsAnsweredOnItsOwnConnection) {
  // Opens when the fourth handler has arrived, which holds the four requests in flight together
  // before any of them fails.
  std::latch all_in(4);
  Router router;
  router.add("GET", "/api/v1/fail/{n}", [&all_in](const Request& r) -> Response {
    all_in.count_down();
    if (!all_in.try_wait()) {
      // Bounded, so a handler stuck on the network thread fails the test instead of hanging it.
      for (int i = 0; i < 500 && !all_in.try_wait(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A handler whose wait ran out (500 times 10 ms, about 5 s) answers 503, a status that no case
    // below expects.
    if (!all_in.try_wait()) throw ApiError{503, "هم‌زمان اجرا نشد"};
    if (r.param("n") == "3") throw std::runtime_error("storage failed");
    // n gives the status: 0, 1 and 2 become 400, 401 and 402, and 3 has already left as a plain
    // exception. A swapped answer would show in both status and text.
    throw ApiError{400 + std::stoi(r.param("n")), "پروژهٔ شمارهٔ " + r.param("n") + " پیدا نشد"};
  });
  Listener l(router, pool_settings());
  l.start();
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> clients;
  // Sized beforehand so that each client thread writes only its own slot. No lock is needed, since
  // the slots are read after the joins.
  std::vector<Reply> replies(4);
  for (int n = 0; n < 4; ++n)
    clients.emplace_back([&, n] {
      Client c(l.port());
      replies[n] = c.request("GET", "/api/v1/fail/" + std::to_string(n));
    });
  for (auto& t : clients) t.join();
  l.stop();
  std::string log = ::testing::internal::GetCapturedStderr();
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    if (n == 3) {
      EXPECT_EQ(replies[n].status, 500);
      EXPECT_EQ(replies[n].detail(), "خطای داخلی سرور");
    } else {
      EXPECT_EQ(replies[n].status, 400 + n);
      EXPECT_EQ(replies[n].detail(), "پروژهٔ شمارهٔ " + std::to_string(n) + " پیدا نشد");
    }
  }
  // The client saw only the general text for n = 3; the real reason must be in the log.
  EXPECT_NE(log.find("storage failed"), std::string::npos);
}

// A client that leaves while its write is being worked on: the write still completes once
// (nothing lost, nothing run twice), and the server goes on answering everyone else.
TEST(ListenerPool, AClientLeavingMidWorkLosesNothingAndGetsNothingTwice) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> started{0};
  // Guards stored, which handlers on different pool threads write and read.
  std::mutex m;
  std::vector<std::string> stored;
  Router router;
  router.add("POST", "/api/v1/slow", [&](const Request& r) {
    // Counted before the wait, so the test can see that the work has begun while it is still held.
    ++started;
    released.wait_for(std::chrono::seconds(5));
    // Taken only after the wait. Held earlier, it would block /count and spoil the check that
    // others are answered meanwhile.
    std::lock_guard lock(m);
    stored.push_back(r.body);
    return json({{"stored", r.body}});
  });
  router.add("GET", "/api/v1/count", [&](const Request&) {
    std::lock_guard lock(m);
    return json({{"stored", stored.size()}});
  });
  Listener l(router, pool_settings());
  l.start();
  {
    Client leaving(l.port());
    leaving.send_raw("POST /api/v1/slow HTTP/1.1\r\nHost: t\r\nContent-Length: 7\r\n\r\nrecord1");
    // Polls for up to 1 s. The client must not leave before its handler is running, or the test
    // would cover a dropped request and not work already under way.
    for (int i = 0; i < 200 && started == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(started, 1);
  }  // gone before its answer
  // Others are answered while that work is held.
  Client other(l.port());
  // Zero, because record1 is still held in front of its push_back.
  EXPECT_EQ(other.request("GET", "/api/v1/count").json()["stored"], 0);
  // The future stays ready from here on, so the later /slow requests go straight through.
  release.set_value();

  // Pipelined requests on one connection: each answered once, in order.
  Client piped(l.port());
  std::string raw;
  for (int i = 2; i <= 4; ++i)
    raw += "POST /api/v1/slow HTTP/1.1\r\nHost: t\r\nContent-Length: 7\r\n\r\nrecord" + std::to_string(i);
  // Three requests leave in one write, before any answer is read. The pool could finish them in
  // another order, but the answers must come back as 2, 3, 4.
  piped.send_raw(raw);
  for (int i = 2; i <= 4; ++i) {
    auto r = piped.read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->json()["stored"], "record" + std::to_string(i));
  }
  EXPECT_EQ(other.request("GET", "/api/v1/count").json()["stored"], 4);
  EXPECT_EQ(started, 4);
  l.stop();
  // Only the set of records matters: the order in which pool threads stored them is not fixed.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"record1", "record2", "record3", "record4"}));
}

// Writes waiting on the single writer fill their lane; reads have threads of their own.
TEST(ListenerPool, ReadsAreNotQueuedBehindWaitingWrites) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> writing{0};
  Router router;
  router.add("POST", "/api/v1/push", [&](const Request&) {
    ++writing;
    bool in_time = released.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return json({{"in_time", in_time}});
  });
  router.add("GET", "/api/v1/me", [](const Request&) { return json({{"ok", true}}); });
  Settings s = one_thread();
  // Two pushes fill the write lane, so the third writer has to queue while the read is tried.
  s.database_threads = 2;
  Listener l(router, s);
  l.start();
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)  // one more than the lane holds
    writers.emplace_back([&] {
      Client c(l.port());
      EXPECT_EQ(c.request("POST", "/api/v1/push", {}, "{}").json()["in_time"], true);
    });
  for (int i = 0; i < 200 && writing < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Exactly two: the third push has not entered its handler and is the waiting write that the read
  // must get past.
  ASSERT_EQ(writing, 2);
  {
    Client c(l.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.request("GET", "/api/v1/me").status, 200);
    // A read queued behind the pushes would wait until their 5 s limit, well over this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  }
  // Comes after the read, so the lane was full the whole time. The third push starts once a place
  // is free and finds the future ready, hence in_time is true for it as well.
  release.set_value();
  for (auto& t : writers) t.join();
  EXPECT_EQ(writing, 3);
  l.stop();
}

}  // namespace
}  // namespace sv::http
