/*
 * Tests how a daily report gets its weather text, temperature and advisories from an Open-Meteo
 * style forecast. The tests climb from the pure steps (code to text, reply to day, query building)
 * to the fetch against a local server, then to the report route and the setting that names the
 * service. The rule running through them is that a missing, slow or unusable forecast gives empty
 * fields and not an error, so the route still answers 200.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/settings.hpp"
#include "sitelog/daily_report_routes.hpp"
#include "sitelog/weather_fields.hpp"
#include "sync_fixture.hpp"

namespace sv::sitelog {
namespace {

using nlohmann::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;

// A forecast service on 127.0.0.1 that answers every request with one fixed reply,
// after an optional delay, and keeps the request targets it saw.
class StandIn {
 public:
  // Port 0 lets the system pick a free port, which getsockname then reads back for url(). The
  // socket is listening before the thread starts, so a client may connect as soon as the
  // constructor returns.
  StandIn(int status, std::string body, std::chrono::milliseconds delay = {})
      : status_(status), body_(std::move(body)), delay_(delay) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("stand-in cannot listen");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set under the lock and the waiter notified, so a reply still in its delay is
  // dropped at once instead of being waited for. The thread is joined before the socket is closed
  // because its loop polls that socket.
  ~StandIn() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& path = "/v1/forecast") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock, since the serving thread may be appending.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  // Serves one connection at a time until stop_ is set.
  void serve() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings the loop back to check stop_ even when no client comes; a plain
      // accept would block the join in the destructor.
      if (poll(&p, 1, 50) <= 0) continue;
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      std::string request;
      char buf[4096];
      // A request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers, or until the peer closes or fails.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // The target lies between the first two spaces: "GET /v1/forecast?a=1 HTTP/1.1" yields
      // "/v1/forecast?a=1". If either space is missing nothing is recorded.
      const auto first = request.find(' ');
      const auto second = request.find(' ', first + 1);
      {
        std::unique_lock lock(mutex_);
        if (first != std::string::npos && second != std::string::npos)
          targets_.push_back(request.substr(first + 1, second - first - 1));
        // The target is stored before this delay, so it is seen even if the client gives up.
        // wait_for releases the mutex while waiting, which lets targets() and the destructor in,
        // and returns true only when stopping.
        if (wake_.wait_for(lock, delay_, [this] { return stop_; })) {
          close(conn);
          return;
        }
      }
      const std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                                " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body_.size()) + "\r\n\r\n" + body_;
      // A client that timed out may have closed its end; MSG_NOSIGNAL turns that into a failed
      // send instead of a SIGPIPE that would end the test process.
      send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(conn);
    }
  }

  int status_;
  std::string body_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<std::string> targets_;
};

// Three days of an Open-Meteo style answer; the middle one is the day the tests ask for.
const std::string kForecast = R"({
  "latitude": 35.7, "longitude": 51.4, "timezone": "Asia/Tehran",
  "daily_units": {"time": "iso8601", "weather_code": "wmo code", "temperature_2m_max": "°C"},
  "daily": {
    "time": ["2026-12-22", "2026-12-23", "2026-12-24"],
    "weather_code": [61, 2, null],
    "temperature_2m_max": [9.0, 12.4, 8.0],
    "temperature_2m_min": [1.0, 3.6, null],
    "wind_speed_10m_max": [55.0, 20.0, null],
    "precipitation_sum": [12.0, 0.0, null]
  }
})";

// A code without a text, such as 4 or -1, gives an empty string.
TEST(WeatherText, CodesAndTemperatures) {
  struct Code {
    int code;
    const char* text;
  } codes[] = {{0, "آفتابی"}, {2, "نیمه‌ابری"}, {3, "ابری"}, {45, "مه"}, {63, "باران"},
               {75, "برف سنگین"}, {81, "رگبار"}, {95, "رعد و برق"}, {99, "رعد و برق همراه با تگرگ"}, {4, ""}, {-1, ""}};
  for (const auto& c : codes) EXPECT_EQ(weather_text(c.code), c.text) << c.code;

  // Bounds are rounded to whole degrees, so 19.4 and 31.6 become 19 and 32, and -0.4 must print as
  // 0 without a minus sign. With one bound missing the other stands alone.
  struct Temp {
    std::optional<double> min, max;
    const char* text;
  } temps[] = {
      {19.4, 31.6, "۱۹ تا ۳۲ °C"}, {-2.6, 4.0, "-۳ تا ۴ °C"}, {-0.4, 0.4, "۰ تا ۰ °C"},
      {std::nullopt, 31.0, "۳۱ °C"}, {19.0, std::nullopt, "۱۹ °C"}, {std::nullopt, std::nullopt, ""},
  };
  for (const auto& t : temps) EXPECT_EQ(temperature_text(t.min, t.max), t.text) << t.text;
}

TEST(WeatherText, ForecastAnswers) {
  // The chosen day has code 2 and the bounds 3.6 and 12.4, which round to 4 and 12.
  auto day = parse_forecast(kForecast, "2026-12-23");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->weather_code, 2);
  EXPECT_EQ(to_json(fields_from(*day)),
            json({{"weather", "نیمه‌ابری"}, {"temperature", "۴ تا ۱۲ °C"}, {"advisories", json::array()}}));
  // Nulls leave their field out.
  auto last = parse_forecast(kForecast, "2026-12-24");
  ASSERT_TRUE(last);
  EXPECT_EQ(fields_from(*last).weather, "");
  EXPECT_EQ(fields_from(*last).temperature, "۸ °C");

  // Valid JSON of the wrong shape has to be handled like text that is no JSON at all: no day is
  // returned and nothing is thrown.
  const char* unusable[] = {"", "not json", "[]", R"({"daily": 3})", R"({"daily": {"time": "2026-12-23"}})",
                            R"({"error": true, "reason": "out of range"})"};
  for (const char* body : unusable) EXPECT_FALSE(parse_forecast(body, "2026-12-23")) << body;
  // The report's advisories read the day's wind and rain too.
  auto windy = parse_forecast(kForecast, "2026-12-22");
  ASSERT_TRUE(windy);
  EXPECT_EQ(windy->wind_max, 55.0);
  EXPECT_EQ(windy->precipitation, 12.0);
  std::vector<std::string> codes;
  for (const auto& a : fields_from(*windy).advisories) codes.push_back(a.code);
  // Looks for the wind code among the advisories instead of comparing the whole list, because the
  // day's 12 of rain may bring others.
  EXPECT_NE(std::find(codes.begin(), codes.end(), "wind"), codes.end());
  EXPECT_FALSE(parse_forecast(kForecast, "2026-12-25"));
}

// Coordinates are written with four decimals, so 51.389 becomes 51.3890. A base address that
// already has a query is continued with & instead of a second question mark; rfind from position 0
// returning 0 is a prefix test.
TEST(WeatherText, QueryShape) {
  EXPECT_EQ(forecast_url("https://api.example/v1/forecast", 35.6892, 51.389, "2026-12-23"),
            "https://api.example/v1/forecast?latitude=35.6892&longitude=51.3890"
            "&daily=weather_code,temperature_2m_max,temperature_2m_min,wind_speed_10m_max,precipitation_sum"
            "&timezone=Asia/Tehran"
            "&start_date=2026-12-23&end_date=2026-12-23");
  EXPECT_EQ(forecast_url("http://h/f?apikey=k", -1.5, 2, "2026-01-01").rfind("http://h/f?apikey=k&latitude=-1.5000", 0),
            0u);
}

TEST(WeatherService, FailuresGiveEmptyFields) {
  const SiteLocation site{"تهران", 35.6892, 51.389};
  StandIn broken(500, R"({"error": true})");
  EXPECT_EQ(to_json(report_fields(broken.url(), site, "2026-12-23")), to_json(WeatherFields{}));
  // Exactly one request shows that a failed answer is not retried.
  EXPECT_EQ(broken.targets().size(), 1u);

  // The reply would take 3000 ms and the caller allows 200. The limit of 2000 lies below the
  // reply's delay, so meeting it shows that the timeout ended the call, with room for a slow
  // machine.
  StandIn slow(200, kForecast, std::chrono::milliseconds(3000));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(report_fields(slow.url(), site, "2026-12-23", std::chrono::milliseconds(200)).weather, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));

  // Nothing listens on a port just closed.
  std::string dead;
  {
    StandIn gone(200, kForecast);
    dead = gone.url();
  }
  EXPECT_EQ(report_fields(dead, site, "2026-12-23").temperature, "");
  EXPECT_EQ(report_fields("", site, "2026-12-23").weather, "");
}

// Runs the real route handlers on the app's database and clock, but with settings of the test's
// own, so that each call can name a different service.
class ReportFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = app.sign_in("09121111111");
    project = app.create_project(manager);
  }
  // The report routes over a context whose settings name the service.
  Reply fields(const std::string& service_url, const std::string& query) {
    Settings s;
    s.weather_url = service_url;
    AppContext ctx{s, app.db(), app.clock, app.sender, app.ctx().recorder};
    http::Router router;
    register_daily_report_routes(router, ctx, app.objects());
    http::Request req;
    req.method = "GET";
    req.path = "/api/v1/projects/" + project + "/weather/report-fields";
    req.query = *http::parse_query(query);
    req.headers["authorization"] = "Bearer " + manager.token;
    // The handler is called directly, so matching the path, copying its parameters and turning an
    // ApiError into a response are done here by hand.
    auto m = router.match(req.method, req.path);
    EXPECT_EQ(m.kind, http::Match::Kind::Found);
    req.params = m.params;
    http::Response res;
    try {
      res = m.route->handler(req);
    } catch (const http::ApiError& e) {
      res = http::error(e.status, e.detail);
    }
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which then
    // fails the comparison in the test.
    return {res.status, json::parse(res.body, nullptr, false), {}};
  }
  // Gives the project a location by writing its site row. Until a test calls this the project has
  // none, which the test without a location relies on.
  void locate() {
    app.db().exec("INSERT INTO project_sites (project_id, name, latitude, longitude) VALUES (?, ?, ?, ?)",
                  {std::stoll(project), std::string("تهران"), 35.6892, 51.389});
  }

  SyncApp app;
  Tokens manager;
  std::string project;
  const json empty = {{"weather", ""}, {"temperature", ""}, {"advisories", json::array()}};
};

TEST_F(ReportFieldsTest, ForecastOfTheSitesDay) {
  StandIn service(200, kForecast);
  locate();
  auto r = fields(service.url(), "day=2026-12-23");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, json({{"weather", "نیمه‌ابری"}, {"temperature", "۴ تا ۱۲ °C"}, {"advisories", json::array()}}));
  // The size is asserted before the first target is read, since indexing an empty list would be
  // undefined.
  ASSERT_EQ(service.targets().size(), 1u);
  const std::string target = service.targets()[0];
  for (const char* part : {"/v1/forecast?", "latitude=35.6892", "longitude=51.3890",
                           "daily=weather_code,temperature_2m_max,temperature_2m_min", "timezone=Asia/Tehran",
                           "start_date=2026-12-23", "end_date=2026-12-23"})
    EXPECT_NE(target.find(part), std::string::npos) << target << " lacks " << part;

  // Without a day the project's local day is asked: the fixture's clock is on 2026-12-23.
  EXPECT_EQ(fields(service.url(), "").body["weather"], "نیمه‌ابری");
}

// Three causes lead to the same 200 with empty fields: no location, no service address, and a
// forecast that does not contain the day asked for.
TEST_F(ReportFieldsTest, NoServiceOrNoLocationGivesEmptyFields) {
  StandIn service(200, kForecast);
  auto unlocated = fields(service.url(), "day=2026-12-23");
  EXPECT_EQ(unlocated.status, 200);
  EXPECT_EQ(unlocated.body, empty);
  // Without coordinates there is nothing to ask, so no request may reach the service.
  EXPECT_TRUE(service.targets().empty());

  locate();
  auto unset = fields("", "day=2026-12-23");
  EXPECT_EQ(unset.status, 200);
  EXPECT_EQ(unset.body, empty);

  auto other_day = fields(service.url(), "day=2027-01-10");
  EXPECT_EQ(other_day.status, 200);
  EXPECT_EQ(other_day.body, empty);
}

TEST(WeatherSetting, FlagEnvironmentAndHelp) {
  // Stands in for the process environment, so the result does not depend on variables set on the
  // machine running the tests.
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "WEATHER_URL") return "https://env.example/forecast";
    return std::nullopt;
  };
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(parse_command_line({}, none).settings.weather_url, "");
  EXPECT_EQ(parse_command_line({}, env).settings.weather_url, "https://env.example/forecast");
  // With both given, the command line wins over the environment.
  EXPECT_EQ(parse_command_line({"--weather-url", "http://127.0.0.1:9/f"}, env).settings.weather_url,
            "http://127.0.0.1:9/f");
  // An address that is not HTTP is refused while the settings are parsed, before anything tries to
  // fetch it.
  EXPECT_THROW(parse_command_line({"--weather-url=file:///etc/passwd"}, none), SettingsError);
  EXPECT_NE(usage().find("--weather-url URL"), std::string::npos);
  EXPECT_NE(usage().find("WEATHER_URL"), std::string::npos);
}

}  // namespace
}  // namespace sv::sitelog
