#pragma once
// The site weather: a forecast of a few days from the service at --weather-url, the icon
// codes the card draws, and the advisories for site work. The rules live in one table
// (weather.cpp) that the dashboard card and the daily report's suggestion both read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::dashboard {

enum class Severity { low = 0, medium = 1, high = 2 };
std::string_view severity_code(Severity s);

struct ForecastDay {
  std::string date;  // ISO
  std::optional<int> code;
  std::optional<double> t_max, t_min, wind_max, precipitation;
};

struct Forecast {
  std::optional<int> code;  // now
  std::optional<double> temp, humidity, wind;
  std::vector<ForecastDay> days;
};

struct Advisory {
  std::string code, title, body;
  Severity severity = Severity::low;
};

// WMO code to one of the twelve icon codes ("unknown" for a code outside the table).
std::string_view icon_of(std::optional<int> code);
// The advisories of a day, one per kind, at the highest severity whose threshold it meets.
std::vector<Advisory> advisories_of(const ForecastDay& day);
// The highest severity among the advisories, low without any.
Severity risk_of(const std::vector<Advisory>& advisories);
std::string_view risk_label(Severity s);

// The forecast query for a site: current values and four days.
std::string forecast_url(std::string_view base, double latitude, double longitude);
// None when the body is not a forecast of that shape.
std::optional<Forecast> parse_forecast(std::string_view body);

// The card's answer for a located site.
nlohmann::json weather_json(const std::string& city, const Forecast& f);

// Forecasts cached per location (coordinates rounded to two decimals) for ten minutes.
// One fetch at a time per location; while the service fails a stale entry is served.
class ForecastCache {
 public:
  using Fetch = std::function<std::optional<std::string>(const std::string& url)>;
  ForecastCache(Fetch fetch, std::int64_t ttl_ms = 10 * 60 * 1000) : fetch_(std::move(fetch)), ttl_ms_(ttl_ms) {}
  // The forecast for the site at now_ms, or none when the service failed and nothing is kept.
  std::optional<Forecast> get(std::string_view base, double latitude, double longitude, std::int64_t now_ms);

 private:
  struct Entry {
    std::mutex fetching;
    std::optional<Forecast> forecast;
    std::int64_t fetched_at = 0;
  };
  Fetch fetch_;
  std::int64_t ttl_ms_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace sv::dashboard
