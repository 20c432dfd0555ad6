#pragma once
// The weather suggestion for a day's report: the day's forecast at the project's site,
// asked from the forecast service named by --weather-url, as the two texts the report's
// weather and temperature fields take. Any failure gives empty fields: a suggestion is
// never worth an error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::store {
class Database;
}

namespace sv::sitelog {

struct WeatherAdvisory {
  std::string code;
  std::string title;
  std::string body;
};

struct WeatherFields {
  std::string weather;
  std::string temperature;
  std::vector<WeatherAdvisory> advisories;
};

nlohmann::json to_json(const WeatherFields& f);

struct SiteLocation {
  std::string name;
  double latitude = 0;
  double longitude = 0;
};

// The project's stored site, or none while it has not been set.
std::optional<SiteLocation> site_location(store::Database& db, std::int64_t project_id);

// One day of a forecast; a value the service left out (or sent as null) is none.
struct DayForecast {
  std::optional<int> weather_code;
  std::optional<double> t_max;
  std::optional<double> t_min;
  std::optional<double> wind_max;       // km/h
  std::optional<double> precipitation;  // mm over the day
};

// The service's address with the forecast query for one site and day appended.
std::string forecast_url(std::string_view base, double latitude, double longitude, std::string_view day);
// The entry for day in a forecast answer (daily.time and its parallel arrays); none when
// the answer is not of that shape or does not hold the day.
std::optional<DayForecast> parse_forecast(std::string_view body, std::string_view day);
// A weather code (WMO 4677, as forecast services send it) as a Persian text; empty for
// a code outside the table.
std::string weather_text(int code);
// "<min> تا <max> °C" in whole degrees with Persian digits; with one of the two
// missing, that one alone; empty with neither.
std::string temperature_text(std::optional<double> t_min, std::optional<double> t_max);
WeatherFields fields_from(const DayForecast& f);

// GET of url with a time limit for the whole exchange; the body of a 2xx answer, or
// none on any failure (no answer, another status, a body over the size limit).
std::optional<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout);

// The suggestion for day at the site; empty fields when the service fails.
WeatherFields report_fields(std::string_view service_url, const SiteLocation& site, std::string_view day,
                            std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace sv::sitelog
