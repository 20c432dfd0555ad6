/*
 * Binds the dashboard URLs to handlers that turn a request into a JSON response. A handler first
 * requires a signed-in user; the project handlers then require membership with a named permission
 * and use the project id from that check for their reads and writes. Bad input leaves as an
 * ApiError with status 400 and a Persian message. Setting a location stores the coordinates that
 * the weather handler later reads, and the weather handler gets its forecast through one cache
 * shared by its requests.
 */
#include "dashboard/routes.hpp"

#include <cmath>
#include <memory>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "dashboard/cities.hpp"
#include "dashboard/figures.hpp"
#include "dashboard/weather.hpp"
#include "projects/access.hpp"
#include "sitelog/weather_fields.hpp"
#include "store/database.hpp"
#include "sync/validators.hpp"

namespace sv::dashboard {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kBadRange = "«from» و «to» باید روزی به شکل YYYY-MM-DD باشند";
constexpr const char* kNoService = "سرویس هواشناسی پاسخ نداد";
constexpr const char* kBadCity = "نام شهر لازم است و حداکثر ۱۰۰ نویسه دارد";
constexpr const char* kBadLat = "عرض جغرافیایی باید عددی بین ۹۰- و ۹۰ باشد";
constexpr const char* kBadLng = "طول جغرافیایی باید عددی بین ۱۸۰- و ۱۸۰ باشد";
constexpr const char* kBadBody = "بدنهٔ درخواست باید یک شیء JSON باشد";

Response get_dashboard(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "dashboard.read");
  // The callback lets project_dashboard ask which permissions this member holds, beyond the
  // dashboard.read already required above.
  return http::json(project_dashboard(ctx.db, m.project_id, ctx.clock.now_ms(),
                                      [&m](std::string_view key) { return m.has(key); }));
}

Response get_kpi(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "hse.read");
  const auto from = req.query_value("from");
  const auto to = req.query_value("to");
  // The format checks come before the comparison because comparing the texts gives date order only
  // for the fixed YYYY-MM-DD shape. Equal days pass, so a range of one day is accepted.
  if (!from || !to || !sync::is_iso_day(*from) || !sync::is_iso_day(*to) || *to < *from)
    throw ApiError{400, kBadRange};
  return http::json(safety_kpi(ctx.db, m.project_id, *from, *to));
}

// Gives none for a missing key, for a value of another type (the string "35.7" is not converted)
// and for a number that is not finite, so callers have a single failure to test before their range
// check.
std::optional<double> finite_number(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// The site is stored as the picker sent it: city names repeat across provinces, so a
// name is never looked up again for its coordinates.
Response put_location(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "project.manage");
  // With exceptions turned off, malformed JSON yields a discarded value, which is not an object,
  // so it gets the same 400 as an array or a bare number.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) throw ApiError{400, kBadBody};
  auto c = body.find("city");
  if (c == body.end() || !c->is_string()) throw ApiError{400, kBadCity};
  const std::string city = c->get<std::string>();
  // An empty string also gives npos here and counts as blank. The blanks are only tested for: the
  // name is stored with its outer spaces as sent.
  const bool blank = city.find_first_not_of(" \t\r\n") == std::string::npos;
  // The limit goes through utf8_length, not size(), because a Persian letter takes two bytes in
  // UTF-8.
  if (blank || auth::utf8_length(city) > 100) throw ApiError{400, kBadCity};
  const auto lat = finite_number(body, "lat");
  // The empty case is tested first, since the comparisons dereference the value. Both bounds are
  // included, so exactly 90 and -90 pass.
  if (!lat || *lat < -90 || *lat > 90) throw ApiError{400, kBadLat};
  const auto lng = finite_number(body, "lng");
  if (!lng || *lng < -180 || *lng > 180) throw ApiError{400, kBadLng};
  const std::int64_t now = ctx.clock.now_ms();
  // The old value, the new row and the audit record belong to one transaction, so a change is not
  // kept without its record.
  ctx.db.transaction([&] {
    // Must be read before the upsert, which overwrites the values the audit record needs as its
    // old state.
    auto before = sitelog::site_location(ctx.db, m.project_id);
    // A project has one site row: the first call inserts it and later ones replace its fields. The
    // conflict clause depends on project_id being unique in the table.
    ctx.db.exec(
        "INSERT INTO project_sites (project_id, name, latitude, longitude, updated_at) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (project_id) DO UPDATE SET name = excluded.name, latitude = excluded.latitude, "
        "longitude = excluded.longitude, updated_at = excluded.updated_at",
        {m.project_id, city, *lat, *lng, now});
    // A first location has no earlier state, and the default json is null.
    json old = before ? json{{"city", before->name}, {"lat", before->latitude}, {"lng", before->longitude}} : json();
    ctx.recorder.record({m.project_id, who.user_id, "weather_location.set", "project_site",
                         std::to_string(m.project_id), std::move(old), {{"city", city}, {"lat", *lat}, {"lng", *lng}}},
                        now);
  });
  return http::json({{"city", city}, {"lat", *lat}, {"lng", *lng}});
}

Response get_cities(AppContext& ctx, const Request& req) {
  auth::require_user(req, ctx);
  // Starting from an explicit array makes a search without matches answer [] and not null.
  json out = json::array();
  for (const City* c : search_cities(req.query_value("q").value_or("")))
    out.push_back({{"name", c->name}, {"province", c->province}, {"lat", c->lat}, {"lng", c->lng}});
  return http::json(out);
}

// The answer has distinct forms: located false when no site is set, null when no weather service
// is configured, 503 when there is no forecast to give, and otherwise the full card. The site is
// tested before the setting, so a project without a site gets located false even when no service
// is configured.
Response get_weather(AppContext& ctx, ForecastCache& cache, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "dashboard.read");
  const auto site = sitelog::site_location(ctx.db, m.project_id);
  if (!site) return http::json({{"located", false}});
  if (ctx.settings.weather_url.empty()) return http::json(nullptr);
  auto f = cache.get(ctx.settings.weather_url, site->latitude, site->longitude, ctx.clock.now_ms());
  if (!f) throw ApiError{503, kNoService};
  return http::json(weather_json(site->name, *f));
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  // The handlers copy this pointer, so the context must outlive the router.
  AppContext* c = &ctx;
  // The weather handler shares ownership, which keeps the cache and its kept forecasts alive
  // between requests for as long as the handler exists.
  auto cache = std::make_shared<ForecastCache>(
      [](const std::string& url) { return sitelog::http_get(url, std::chrono::seconds(3)); });
  const std::string base = "/api/v1/projects/{projectId}";
  router.add("GET", base + "/dashboard", [c](const Request& req) { return get_dashboard(*c, req); });
  router.add("GET", base + "/safety/kpi", [c](const Request& req) { return get_kpi(*c, req); });
  router.add("PUT", base + "/weather/location", [c](const Request& req) { return put_location(*c, req); });
  router.add("GET", "/api/v1/weather/cities", [c](const Request& req) { return get_cities(*c, req); });
  // The forecast service may take up to its time-out: the worker threads wait for it.
  http::RouteOptions heavy;
  heavy.heavy = true;
  router.add("GET", base + "/weather", [c, cache](const Request& req) { return get_weather(*c, *cache, req); }, heavy);
}

}  // namespace sv::dashboard
