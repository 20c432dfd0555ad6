/*
 * Checks the weather rules, the city search and the project weather endpoints without leaving the
 * machine. A small HTTP server on its own thread plays the forecast service, and the fixture
 * points the app's settings at it. A test sets the next reply, calls the app, and reads the
 * request count to learn whether the answer came from the cache or from the service. Time moves
 * only through the app's clock, so expiry needs no waiting. The rule tests call their functions
 * directly, and the final one checks that the daily report's weather fields produce the same
 * advisory codes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dashboard/cities.hpp"
#include "dashboard/routes.hpp"
#include "dashboard/weather.hpp"
#include "sitelog/weather_fields.hpp"
#include "sync_fixture.hpp"

namespace sv::dashboard {
namespace {

using nlohmann::json;
using synctest::SyncApp;
using synctest::Tokens;

// A forecast service on 127.0.0.1 whose reply the test changes; it counts the requests.
class StandIn {
 public:
  StandIn() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and parallel test runs do not collide.
    // Listening starts before the thread does: a connection made at once waits in the queue.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0)
      throw std::runtime_error("stand-in cannot listen");
    socklen_t len = sizeof addr;
    // Reads back the port the system chose; url() is useless without it.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket, the port and the members declared below thread_ are ready for
    // serve() to use.
    thread_ = std::thread([this] { serve(); });
  }
  ~StandIn() {
    // Stop, join, close, in this order. Closing first would leave serve() polling a dead
    // descriptor, and destroying a thread that is still joinable ends the process. The join may
    // wait about 50 ms for the poll to time out.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/forecast"; }
  void reply(int status, std::string body) {
    // Status and body change under one lock, so a request never gets the new status with the old
    // body.
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  int requests() const { return requests_.load(); }
  std::string last_target() {
    // Returns a copy made under the lock, since the serving thread may replace the target at any
    // moment.
    std::lock_guard lock(mutex_);
    return target_;
  }

 private:
  // Handles one connection at a time and closes it after a single reply.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout brings the loop back to check stop_ even when nobody connects.
      if (poll(&p, 1, 50) <= 0) continue;
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      std::string request;
      char buf[4096];
      // A request can arrive in pieces, so it reads until the blank line that ends the headers. A
      // body would not be waited for, which is enough for a GET.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        // Zero means the peer closed and a negative value an error; either ends the reading with
        // what has arrived.
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        // The target lies between the first two spaces: "GET /v1/forecast?a=1 HTTP/1.1" gives
        // "/v1/forecast?a=1". With no space at all, a + 1 wraps to 0, the second search fails too,
        // and the old target stays.
        const auto a = request.find(' '), b = request.find(' ', a + 1);
        if (b != std::string::npos) target_ = request.substr(a + 1, b - a - 1);
        reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      }
      // Counted before sending, so a test that already holds the app's answer sees this request in
      // the count.
      ++requests_;
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the whole test process.
      send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(conn);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  // Guards the three members below. The stop flag and the counter are atomic and need no lock.
  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  std::string target_;
};

// A forecast answer with today's current values and four days.
std::string forecast(double t_max0, double wind0, int code0 = 0, double t_min0 = 20, double rain0 = 0) {
  // The arguments shape the first day only. The others are fixed: a calm one, a thunder day with
  // code 95, and one whose maximum is null. The current values are fixed as well, so advisories
  // come from the daily figures.
  json doc = {
      {"current", {{"temperature_2m", 38.6}, {"relative_humidity_2m", 12}, {"wind_speed_10m", 20}, {"weather_code", 1}}},
      {"daily",
       {{"time", {"2026-12-23", "2026-12-24", "2026-12-25", "2026-12-26"}},
        {"weather_code", {code0, 3, 95, 61}},
        {"temperature_2m_max", {t_max0, 20, 18, nullptr}},
        {"temperature_2m_min", {t_min0, 5, 4, 2}},
        {"wind_speed_10m_max", {wind0, 10, 15, 12}},
        {"precipitation_sum", {rain0, 0, 3, 1}}}}};
  return doc.dump();
}

TEST(WeatherRules, IconsOfCodes) {
  struct Case {
    // Code 4 has no icon of its own and shares "unknown" with a missing code.
    std::optional<int> code;
    const char* icon;
  } cases[] = {{0, "clear"},    {1, "mostly_clear"}, {2, "partly_cloudy"}, {3, "overcast"},  {48, "fog"},
               {53, "drizzle"}, {57, "freezing"},    {66, "freezing"},     {63, "rain"},     {81, "showers"},
               {77, "snow"},    {86, "snow"},        {99, "thunder"},      {4, "unknown"},   {std::nullopt, "unknown"}};
  // The -1 is just for the failure message, where a missing code needs something to print.
  for (const auto& c : cases) EXPECT_EQ(icon_of(c.code), c.icon) << c.code.value_or(-1);
}

TEST(WeatherRules, EachAdvisoryAtItsThreshold) {
  struct Case {
    const char* name;
    // The values are date, code, maximum, minimum, wind and precipitation. Medium starts at 35 for
    // heat, 0 for frost, 36 for wind and 10 for precipitation; high at 40, -5, 50 and 25. The mild
    // case sits just short of the four medium limits. A snow code warns even with no
    // precipitation, and a thunder code is high by itself.
    ForecastDay day;
    std::vector<std::pair<std::string, Severity>> expected;
  } cases[] = {
      {"mild", {"d", 2, 34.9, 0.1, 35.9, 9.9}, {}},
      {"warm", {"d", 0, 35, 20, 0, 0}, {{"heat", Severity::medium}}},
      {"hot", {"d", 0, 40, 20, 0, 0}, {{"heat", Severity::high}}},
      {"frost", {"d", 0, 5, 0, 0, 0}, {{"frost", Severity::medium}}},
      {"hard frost", {"d", 0, 2, -5, 0, 0}, {{"frost", Severity::high}}},
      {"breezy", {"d", 0, 20, 10, 36, 0}, {{"wind", Severity::medium}}},
      {"gale", {"d", 0, 20, 10, 50, 0}, {{"wind", Severity::high}}},
      {"rain", {"d", 61, 20, 10, 0, 10}, {{"precipitation", Severity::medium}}},
      {"downpour", {"d", 63, 20, 10, 0, 25}, {{"precipitation", Severity::high}}},
      {"snow by code", {"d", 73, 2, 1, 0, 0}, {{"precipitation", Severity::medium}}},
      {"thunder", {"d", 95, 20, 10, 0, 2}, {{"thunder", Severity::high}}},
      {"hot and windy", {"d", 0, 41, 25, 40, 0}, {{"heat", Severity::high}, {"wind", Severity::medium}}},
      {"nothing known", {"d", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    const auto got = advisories_of(c.day);
    // Stops on a different length, because the loop indexes both lists.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Order counts as well: heat comes before wind.
      EXPECT_EQ(got[i].code, c.expected[i].first) << c.name;
      EXPECT_EQ(got[i].severity, c.expected[i].second) << c.name;
      EXPECT_FALSE(got[i].title.empty());
    }
    // The day's risk is its worst advisory and low when there is none. Taking the maximum relies
    // on Severity being declared from low to high.
    Severity risk = Severity::low;
    for (const auto& e : c.expected) risk = std::max(risk, e.second);
    EXPECT_EQ(risk_of(got), risk) << c.name;
  }
}

TEST(CitySearch, NormalisedTextNamesFirstAndCapitals) {
  auto names = [](std::string_view q) {
    std::vector<std::string> out;
    for (const City* c : search_cities(q)) out.push_back(c->name);
    return out;
  };
  const auto capitals = search_cities("");
  // An empty search is not an empty result: it offers the 31 provincial capitals to start from.
  EXPECT_EQ(capitals.size(), 31u);
  for (const City* c : capitals) EXPECT_TRUE(c->capital) << c->name;

  // Arabic kaf and yeh find the Persian spelling.
  EXPECT_EQ(names("كرمان").front(), "کرمان");
  EXPECT_EQ(names("ساري").front(), "ساری");
  // A name starting with the text comes before one holding it or its province.
  const auto k = names("کرمان");
  ASSERT_GE(k.size(), 3u);
  // The exact name has to beat the longer name that begins with the same letters.
  EXPECT_EQ(k[0], "کرمان");
  EXPECT_EQ(k[1], "کرمانشاه");
  EXPECT_NE(std::find(k.begin(), k.end(), "رفسنجان"), k.end());  // by its province
  // A province alone lists its towns.
  const auto f = names("فارس");
  EXPECT_NE(std::find(f.begin(), f.end(), "شیراز"), f.end());
  EXPECT_NE(std::find(f.begin(), f.end(), "جهرم"), f.end());
  // A half-space typed as a space still matches.
  EXPECT_EQ(names("خرم آباد").front(), "خرم‌آباد");
  EXPECT_TRUE(names("ناموجود").empty());
  // One very common letter matches many places; the result is capped at 40.
  EXPECT_LE(search_cities("ا").size(), 40u);
}

class WeatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any request, so the app never asks a real service.
    app.settings().weather_url = service.url();
    register_routes(app.router(), app.ctx());
    manager = app.sign_in("09121111111");
    engineer = app.sign_in("09123333333");
    project = app.create_project(manager);
    app.add_member(project, engineer, "engineer");
  }
  synctest::Reply call(const std::string& method, const std::string& rest, const json& body = nullptr,
                       const Tokens* who = nullptr, const std::string& p = {}) {
    // An empty p means the fixture's project and a null who the manager, so most calls need just a
    // method and a path.
    return app.call(method, "/api/v1/projects/" + (p.empty() ? project : p) + rest, body, (who ? *who : manager).token);
  }
  void locate(const std::string& p, double lat, double lng, const std::string& city = "یزد") {
    auto r = call("PUT", "/weather/location", {{"city", city}, {"lat", lat}, {"lng", lng}}, nullptr, p);
    ASSERT_EQ(r.status, 200) << r.detail();
  }
  // Declared before the app, so it is listening before the app exists and outlives it on teardown.
  StandIn service;
  SyncApp app;
  Tokens manager, engineer;
  std::string project;
};

TEST_F(WeatherTest, LocationRefusals) {
  struct Case {
    json body;
    // A name needs 1 to 100 characters that are not all blank, and coordinates must be numbers.
    // The last case sits on the limits, 100 letters, -90 and 180, and passes, so the limits
    // themselves are allowed.
    int status;
  } cases[] = {
      {{{"lat", 31.9}, {"lng", 54.37}}, 400},
      {{{"city", ""}, {"lat", 31.9}, {"lng", 54.37}}, 400},
      {{{"city", "   "}, {"lat", 31.9}, {"lng", 54.37}}, 400},
      {{{"city", std::string(101, 'a')}, {"lat", 31.9}, {"lng", 54.37}}, 400},
      {{{"city", "یزد"}, {"lat", 90.5}, {"lng", 54.37}}, 400},
      {{{"city", "یزد"}, {"lat", "31.9"}, {"lng", 54.37}}, 400},
      {{{"city", "یزد"}, {"lat", 31.9}, {"lng", -180.1}}, 400},
      {{{"city", "یزد"}, {"lat", 31.9}}, 400},
      {json::array(), 400},
      {{{"city", std::string(100, 'a')}, {"lat", -90}, {"lng", 180}}, 200},
  };
  for (const auto& c : cases) {
    auto r = call("PUT", "/weather/location", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    if (c.status == 400) {
      // A refusal has to carry a message; the literal is the text that marks its absence.
      EXPECT_NE(r.detail(), "<no detail>");
    }
  }
  // Stored as given, and never for someone without project.manage.
  auto r = call("PUT", "/weather/location", {{"city", "یزد"}, {"lat", 31.9}, {"lng", 54.37}}, &engineer);
  // A member may know the project exists, so this is 403, whereas a stranger gets 404 in the last
  // fixture test.
  EXPECT_EQ(r.status, 403);
  locate(project, 31.9, 54.37, "یزد");
  // The accepted case above left its own name and coordinates, so this read also shows that a
  // later PUT replaces them.
  auto row = app.db().query_one("SELECT name, latitude FROM project_sites WHERE project_id = ?", {std::stoll(project)});
  EXPECT_EQ(row->text("name"), "یزد");
  EXPECT_DOUBLE_EQ(row->real("latitude"), 31.9);
}

TEST_F(WeatherTest, CitiesForAnySignedInUser) {
  // The query spells the name with the Arabic yeh and still finds the Persian spelling, so
  // normalisation works through the URL too.
  auto r = app.call("GET", "/api/v1/weather/cities?q=%D9%8A%D8%B2%D8%AF", nullptr, engineer.token);  // يزد
  ASSERT_EQ(r.status, 200);
  ASSERT_FALSE(r.body.empty());
  EXPECT_EQ(r.body[0]["name"], "یزد");
  EXPECT_EQ(r.body[0]["province"], "یزد");
  EXPECT_EQ(app.call("GET", "/api/v1/weather/cities").status, 401);
  // Leaving q out behaves like an empty search and lists the capitals.
  EXPECT_EQ(app.call("GET", "/api/v1/weather/cities", nullptr, engineer.token).body.size(), 31u);
}

TEST_F(WeatherTest, ForecastAnswers) {
  // No city yet.
  auto r = call("GET", "/weather");
  ASSERT_EQ(r.status, 200);
  // A project without a location is a normal state: 200 with a flag, not an error.
  EXPECT_EQ(r.body, json({{"located", false}}));

  locate(project, 31.8974, 54.3569);
  // A maximum of 41 is high heat and wind of 45 is medium, so the overall risk below is high and
  // heat comes first.
  service.reply(200, forecast(41, 45));
  r = call("GET", "/weather", nullptr, &engineer);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["city"], "یزد");
  EXPECT_EQ(r.body["now"]["icon"], "mostly_clear");
  EXPECT_EQ(r.body["now"]["label"], "کمی ابری");
  EXPECT_EQ(r.body["now"]["temp"], 38.6);
  EXPECT_EQ(r.body["now"]["humidity"], 12);
  EXPECT_EQ(r.body["risk"], "high");
  EXPECT_EQ(r.body["risk_label"], "ریسک بالا");
  ASSERT_EQ(r.body["advisories"].size(), 2u);
  EXPECT_EQ(r.body["advisories"][0]["code"], "heat");
  EXPECT_EQ(r.body["advisories"][1]["code"], "wind");
  ASSERT_EQ(r.body["days"].size(), 4u);
  EXPECT_EQ(r.body["days"][0]["jalali"], "۱۴۰۵/۱۰/۰۲");
  EXPECT_EQ(r.body["days"][1]["risk"], "low");
  EXPECT_EQ(r.body["days"][2]["icon"], "thunder");
  EXPECT_EQ(r.body["days"][2]["risk"], "high");
  // A value the service does not know stays null and is not turned into 0.
  EXPECT_TRUE(r.body["days"][3]["t_max"].is_null());
  // Asked by rounded coordinates with the current values and four days.
  const std::string target = service.last_target();
  // 31.8974 and 54.3569 are rounded to two decimals and printed with four. Nearby projects
  // therefore ask for the same place.
  EXPECT_NE(target.find("latitude=31.9000&longitude=54.3600"), std::string::npos) << target;
  EXPECT_NE(target.find("forecast_days=4"), std::string::npos);
}

TEST_F(WeatherTest, CacheExpiryStaleAnswerAnd503) {
  locate(project, 31.9, 54.37);
  // At 30 degrees and wind 10 nothing warns, so a heat advisory later can come only from a newer
  // answer.
  service.reply(200, forecast(30, 10));
  ASSERT_EQ(call("GET", "/weather").status, 200);
  ASSERT_EQ(service.requests(), 1);
  // Within ten minutes the cache answers; a second project at the same rounded place too.
  const std::string second = app.create_project(manager, "دوم");
  // 31.901 and 54.372 round to 31.90 and 54.37, the first project's place.
  locate(second, 31.901, 54.372);
  app.clock.advance_s(9 * 60);
  manager = app.sign_in("09121111111");  // access tokens live for minutes
  EXPECT_EQ(call("GET", "/weather", nullptr, nullptr, second).status, 200);
  EXPECT_EQ(service.requests(), 1);
  // After ten minutes it asks again and shows the new answer.
  app.clock.advance_s(61);
  // Nine minutes and 61 seconds make 601, one second past the limit. The second project's cached
  // read did not renew the entry's age.
  manager = app.sign_in("09121111111");
  service.reply(200, forecast(40, 10));
  auto r = call("GET", "/weather");
  EXPECT_EQ(service.requests(), 2);
  EXPECT_EQ(r.body["advisories"][0]["code"], "heat");
  // The service fails: the stale answer is served.
  app.clock.advance_s(11 * 60);
  manager = app.sign_in("09121111111");
  service.reply(500, "{}");
  r = call("GET", "/weather");
  // The count rises, so the service was asked first and the old answer used only after it failed.
  EXPECT_EQ(service.requests(), 3);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["advisories"][0]["code"], "heat");
  // A place never fetched has nothing to fall back on; an answer of another shape is a failure too.
  const std::string third = app.create_project(manager, "سوم");
  // Another place is essential here: the first one's stale answer would otherwise hide the
  // failure.
  locate(third, 38.08, 46.29, "تبریز");
  r = call("GET", "/weather", nullptr, nullptr, third);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.detail(), "سرویس هواشناسی پاسخ نداد");
  // Status 200 is not enough: without the current and daily parts the answer is unusable.
  service.reply(200, R"({"hourly": {}})");
  EXPECT_EQ(call("GET", "/weather", nullptr, nullptr, third).status, 503);
}

TEST_F(WeatherTest, NoServiceAndPermission) {
  locate(project, 31.9, 54.37);
  app.settings().weather_url.clear();
  auto r = call("GET", "/weather");
  EXPECT_EQ(r.status, 200);
  // With no service configured the body is JSON null even though the project has a city, which
  // differs from the "located" flag above.
  EXPECT_TRUE(r.body.is_null());
  EXPECT_EQ(service.requests(), 0);
  const Tokens stranger = app.sign_in("09125555555");
  // Access is still checked when there is no service to ask.
  EXPECT_EQ(call("GET", "/weather", nullptr, &stranger).status, 404);
}

}  // namespace
}  // namespace sv::dashboard

namespace sv::sitelog {
namespace {

// The daily report's suggestion takes its advisories from the same table.
TEST(ReportWeatherAdvisories, FromTheDashboardTable) {
  // Here the order is code, maximum, minimum, with no date. Both the heat limit and the thunder
  // code apply, and heat is listed first.
  DayForecast hot{95, 41.0, 20.0};
  const auto f = fields_from(hot);
  ASSERT_EQ(f.advisories.size(), 2u);
  EXPECT_EQ(f.advisories[0].code, "heat");
  EXPECT_EQ(f.advisories[1].code, "thunder");
  EXPECT_TRUE(fields_from(DayForecast{2, 12.0, 4.0}).advisories.empty());
}

}  // namespace
}  // namespace sv::sitelog
