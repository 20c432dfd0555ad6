/*
 * Turns one day's forecast for a site into the weather and temperature texts of a daily report,
 * plus site-work advisories. report_fields drives the path: forecast_url builds the request,
 * http_get fetches the body, parse_forecast picks out the day and fields_from words it. Every
 * stage that can fail returns an empty optional, which report_fields turns into empty fields, so
 * no error reaches its caller. Site coordinates come separately from the database through
 * site_location, and to_json shapes the result for an answer.
 */
#include "sitelog/weather_fields.hpp"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "dashboard/weather.hpp"
#include "store/database.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {

namespace {

using nlohmann::json;

// A forecast of a few days is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxBody = 1024 * 1024;

struct CodeText {
  int code;
  const char* text;
};

// weather_text scans this in order and takes the first match, so a code belongs here once.
// Neighbouring codes may share a text, as 56 and 57 do.
constexpr CodeText kWeatherTexts[] = {
    {0, "آفتابی"},
    {1, "کمی ابری"},
    {2, "نیمه‌ابری"},
    {3, "ابری"},
    {45, "مه"},
    {48, "مه یخ‌زده"},
    {51, "نم‌نم باران سبک"},
    {53, "نم‌نم باران"},
    {55, "نم‌نم باران شدید"},
    {56, "نم‌نم باران یخ‌زن"},
    {57, "نم‌نم باران یخ‌زن"},
    {61, "باران سبک"},
    {63, "باران"},
    {65, "باران شدید"},
    {66, "باران یخ‌زن"},
    {67, "باران یخ‌زن"},
    {71, "برف سبک"},
    {73, "برف"},
    {75, "برف سنگین"},
    {77, "دانه‌های برف"},
    {80, "رگبار سبک"},
    {81, "رگبار"},
    {82, "رگبار شدید"},
    {85, "رگبار برف"},
    {86, "رگبار برف شدید"},
    {95, "رعد و برق"},
    {96, "رعد و برق همراه با تگرگ"},
    {99, "رعد و برق همراه با تگرگ"},
};

// Reads entry i of one of the parallel arrays under daily. A missing key, a value that is not an
// array, a shorter array, a null or a non-number all give none, so one absent figure does not
// spoil the rest of the day.
std::optional<double> number_at(const json& daily, const char* key, std::size_t i) {
  auto it = daily.find(key);
  if (it == daily.end() || !it->is_array() || i >= it->size()) return std::nullopt;
  const json& v = (*it)[i];
  if (!v.is_number() || !std::isfinite(v.get<double>())) return std::nullopt;
  return v.get<double>();
}

// lround rounds halves away from zero: 17.5 becomes 18 and -2.5 becomes -3.
std::string degrees(double t) { return sync::persian_number(std::lround(t)); }

// libcurl's write callback, called once per received chunk; user is the string that http_get sets
// as CURLOPT_WRITEDATA. Returning a count other than n makes libcurl fail the transfer, so an
// oversized body ends as a failed GET and not as a truncated one.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const std::size_t n = size * count;
  if (out->size() + n > kMaxBody) return 0;  // aborts the transfer
  out->append(data, n);
  return n;
}

}  // namespace

// advisories starts as an explicit array so that a day without any is sent as [] and not as null.
json to_json(const WeatherFields& f) {
  json advisories = json::array();
  for (const auto& a : f.advisories) advisories.push_back({{"code", a.code}, {"title", a.title}, {"body", a.body}});
  return {{"weather", f.weather}, {"temperature", f.temperature}, {"advisories", std::move(advisories)}};
}

std::optional<SiteLocation> site_location(store::Database& db, std::int64_t project_id) {
  // Both coordinates are NOT NULL in project_sites, so a 0 read here is a real coordinate and not
  // a missing one.
  auto row = db.query_one("SELECT name, latitude, longitude FROM project_sites WHERE project_id = ?", {project_id});
  if (!row) return std::nullopt;
  return SiteLocation{row->text("name"), row->real("latitude"), row->real("longitude")};
}

std::string forecast_url(std::string_view base, double latitude, double longitude, std::string_view day) {
  // A base that already carries a query, such as one ending in ?a=1, is continued with '&';
  // otherwise '?' opens one.
  const char sep = base.find('?') == std::string_view::npos ? '?' : '&';
  // Coordinates go out with four decimals, so 35.7 is sent as 35.7000. Start and end are the same
  // day, and the field names must match those parse_forecast looks up.
  return fmt::format(
      "{}{}latitude={:.4f}&longitude={:.4f}&daily=weather_code,temperature_2m_max,temperature_2m_min,"
      "wind_speed_10m_max,precipitation_sum"
      "&timezone=Asia/Tehran&start_date={}&end_date={}",
      base, sep, latitude, longitude, day, day);
}

std::optional<DayForecast> parse_forecast(std::string_view body, std::string_view day) {
  // With exceptions off, malformed text gives a discarded value, which the is_object test below
  // rejects.
  const json doc = json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto daily = doc.find("daily");
  if (daily == doc.end() || !daily->is_object()) return std::nullopt;
  auto times = daily->find("time");
  if (times == daily->end() || !times->is_array()) return std::nullopt;
  // The position of day in time indexes all the other arrays: for times [05-01, 05-02] and day
  // 05-02, i is 1 and t_max is temperature_2m_max[1]. A found day is returned even if all its
  // figures are none.
  for (std::size_t i = 0; i < times->size(); ++i) {
    const json& t = (*times)[i];
    if (!t.is_string() || t.get_ref<const std::string&>() != day) continue;
    DayForecast f;
    // A fractional code such as 61.5 is dropped, since truncating it would pass for code 61.
    if (auto code = number_at(*daily, "weather_code", i); code && *code == std::floor(*code))
      f.weather_code = static_cast<int>(*code);
    f.t_max = number_at(*daily, "temperature_2m_max", i);
    f.t_min = number_at(*daily, "temperature_2m_min", i);
    f.wind_max = number_at(*daily, "wind_speed_10m_max", i);
    f.precipitation = number_at(*daily, "precipitation_sum", i);
    return f;
  }
  return std::nullopt;
}

std::string weather_text(int code) {
  for (const auto& w : kWeatherTexts)
    if (w.code == code) return w.text;
  return {};
}

// For 3.6 and 17.5 this gives 4 and 18 in Persian digits, joined by the word for "to".
std::string temperature_text(std::optional<double> t_min, std::optional<double> t_max) {
  if (t_min && t_max) return degrees(*t_min) + " تا " + degrees(*t_max) + " °C";
  if (t_max) return degrees(*t_max) + " °C";
  if (t_min) return degrees(*t_min) + " °C";
  return {};
}

WeatherFields fields_from(const DayForecast& f) {
  WeatherFields out;
  if (f.weather_code) out.weather = weather_text(*f.weather_code);
  out.temperature = temperature_text(f.t_min, f.t_max);
  // The site-work advisories come from the dashboard's one table.
  dashboard::ForecastDay day;
  day.code = f.weather_code;
  day.t_max = f.t_max;
  day.t_min = f.t_min;
  day.wind_max = f.wind_max;
  day.precipitation = f.precipitation;
  for (auto& a : dashboard::advisories_of(day)) out.advisories.push_back({a.code, a.title, a.body});
  return out;
}

std::optional<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout) {
  static std::once_flag init;
  // libcurl's global setup is to run once per process, and requests may start on several threads
  // together; call_once makes the later ones wait until it is done.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The deleter frees the handle on every return path below.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  std::string body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: handlers run on many threads
  // curl_easy_setopt is variadic and reads this option as a long, hence the cast.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "sorvanel-server");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(h) != CURLE_OK) return std::nullopt;
  // An HTTP error status still counts as CURLE_OK, so it is checked here. Redirects are not
  // followed by default, so a 3xx answer is a failure too.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::nullopt;
  return body;
}

WeatherFields report_fields(std::string_view service_url, const SiteLocation& site, std::string_view day,
                            std::chrono::milliseconds timeout) {
  // An empty service address switches the suggestion off without any request. Otherwise the call
  // blocks its thread for up to timeout.
  if (service_url.empty()) return {};
  auto body = http_get(forecast_url(service_url, site.latitude, site.longitude, day), timeout);
  if (!body) return {};
  auto forecast = parse_forecast(*body, day);
  if (!forecast) return {};
  return fields_from(*forecast);
}

}  // namespace sv::sitelog
