/*
 * Turns a forecast service's JSON into the weather card, with advisories and a risk level for site
 * work. ForecastCache::get builds the URL, fetches it and parses the body into a Forecast;
 * weather_json then runs each day through the rule table and takes the risk from the advisories
 * found. Values the service leaves out stay empty optionals all the way and come out as JSON null,
 * and a rule that needs one does not fire. The cache holds the only changing state, under one lock
 * for its map and another for each location.
 */
#include "dashboard/weather.hpp"

#include <cmath>

#include <fmt/format.h>

#include "sitelog/persian_text.hpp"
#include "sitelog/weather_fields.hpp"

namespace sv::dashboard {

namespace {

using nlohmann::json;

// A row matches one exact code, so a family such as 61, 63 and 65 needs a row for each.
struct IconRange {
  int code;
  const char* icon;
};

constexpr IconRange kIcons[] = {
    {0, "clear"},     {1, "mostly_clear"}, {2, "partly_cloudy"}, {3, "overcast"},  {45, "fog"},     {48, "fog"},
    {51, "drizzle"},  {53, "drizzle"},     {55, "drizzle"},      {56, "freezing"}, {57, "freezing"}, {61, "rain"},
    {63, "rain"},     {65, "rain"},        {66, "freezing"},     {67, "freezing"}, {71, "snow"},     {73, "snow"},
    {75, "snow"},     {77, "snow"},        {80, "showers"},      {81, "showers"},  {82, "showers"},  {85, "snow"},
    {86, "snow"},     {95, "thunder"},     {96, "thunder"},      {99, "thunder"},
};

// A day without a code matches no list, so the rules built on it then rest on their measured value
// alone, if they have one.
bool code_in(const ForecastDay& d, std::initializer_list<int> codes) {
  if (!d.code) return false;
  for (int c : codes)
    if (*d.code == c) return true;
  return false;
}

// One row a kind and severity; a day takes, per kind, the first row it meets, so the
// stronger threshold of a kind comes first. Thresholds are ours: degrees C, km/h, mm.
struct Rule {
  // Rows with the same code form one kind; advisories_of compares this text to keep a kind from
  // appearing twice.
  const char* code;
  Severity severity;
  // A plain function pointer, so the table's lambdas cannot capture anything: a rule sees only the
  // day it is given.
  bool (*applies)(const ForecastDay&);
  const char* title;
  const char* body;
};

// Each threshold tests that the value is present before reading it. A maximum of 41 meets both
// heat rows but yields only the high one, while 36 yields the medium one. Precipitation can also
// fire on the weather code: 12 mm with code 65 is high, although 12 mm alone is medium. The order
// of the kinds here is also their order in the answer.
const Rule kRules[] = {
    {"heat", Severity::high, [](const ForecastDay& d) { return d.t_max && *d.t_max >= 40; }, "گرمای شدید",
     "کار سنگین در فضای باز را به ساعت‌های خنک صبح و عصر ببرید، آب و سایه فراهم کنید و بتن را با آب سرد و "
     "عمل‌آوری مرطوب بریزید."},
    {"heat", Severity::medium, [](const ForecastDay& d) { return d.t_max && *d.t_max >= 35; }, "هوای گرم",
     "استراحت کوتاه در سایه و آب آشامیدنی کافی برای نیروها؛ بتن تازه را مرطوب نگه دارید."},
    {"frost", Severity::high, [](const ForecastDay& d) { return d.t_min && *d.t_min <= -5; }, "یخبندان شدید",
     "بتن‌ریزی بدون گرمایش و پوشش عایق انجام نشود؛ لوله‌ها و افزودنی‌ها را از یخ‌زدگی حفظ کنید."},
    {"frost", Severity::medium, [](const ForecastDay& d) { return d.t_min && *d.t_min <= 0; }, "احتمال یخبندان",
     "بتن تازه را با پوشش عایق بپوشانید و از ضدیخ مجاز استفاده کنید؛ سطوح لغزنده را بررسی کنید."},
    {"wind", Severity::high, [](const ForecastDay& d) { return d.wind_max && *d.wind_max >= 50; }, "باد شدید",
     "کار جرثقیل و کار در ارتفاع را متوقف کنید و مصالح سبک و داربست را مهار کنید."},
    {"wind", Severity::medium, [](const ForecastDay& d) { return d.wind_max && *d.wind_max >= 36; }, "باد نسبتاً شدید",
     "بارگیری با جرثقیل و کار روی داربست با احتیاط و زیر نظر سرپرست انجام شود؛ اشیای سبک را ببندید."},
    {"precipitation", Severity::high,
     [](const ForecastDay& d) { return (d.precipitation && *d.precipitation >= 25) || code_in(d, {65, 75, 82, 86}); },
     "بارش شدید", "خاک‌برداری و بتن‌ریزی در فضای باز را به تعویق بیندازید و زهکشی گود را بررسی کنید."},
    {"precipitation", Severity::medium,
     [](const ForecastDay& d) { return (d.precipitation && *d.precipitation >= 10) || code_in(d, {71, 73, 77, 85}); },
     "بارش باران یا برف", "سطوح کار و مسیرها را از نظر لغزندگی بررسی کنید و مصالح حساس را بپوشانید."},
    {"thunder", Severity::high, [](const ForecastDay& d) { return code_in(d, {95, 96, 99}); }, "رعد و برق",
     "کار در ارتفاع، با جرثقیل و با تجهیزات فلزی بلند را متوقف کنید و نیروها را به پناه ببرید."},
};

// Reads a single value, as in the current block. A missing key, a null and a non-number all become
// none.
std::optional<double> number_at(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
  return it->get<double>();
}

// Reads day i from one of the parallel daily arrays. An array shorter than the list of dates
// leaves the value empty for the later days and does not reject the forecast.
std::optional<double> number_at(const json& daily, const char* key, std::size_t i) {
  auto it = daily.find(key);
  if (it == daily.end() || !it->is_array() || i >= it->size()) return std::nullopt;
  // The index was checked above because operator[] on a const json array does no bounds check.
  const json& v = (*it)[i];
  if (!v.is_number() || !std::isfinite(v.get<double>())) return std::nullopt;
  return v.get<double>();
}

// Numbers are read as double, so 61.0 becomes code 61, while 61.5 is no code and gives none.
std::optional<int> code_of(std::optional<double> v) {
  if (!v || *v != std::floor(*v)) return std::nullopt;
  return static_cast<int>(*v);
}

// Keeps the key in the answer with a null value, so the card can tell a missing reading from zero.
json number_or_null(std::optional<double> v) { return v ? json(*v) : json(nullptr); }

json advisories_json(const std::vector<Advisory>& list) {
  json out = json::array();
  for (const auto& a : list)
    out.push_back({{"code", a.code}, {"title", a.title}, {"body", a.body}, {"severity", severity_code(a.severity)}});
  return out;
}

}  // namespace

std::string_view severity_code(Severity s) {
  switch (s) {
    case Severity::high:
      return "high";
    case Severity::medium:
      return "medium";
    default:
      return "low";
  }
}

// The view returned points at a string literal, so it stays valid after the call.
std::string_view icon_of(std::optional<int> code) {
  if (code)
    for (const auto& i : kIcons)
      if (i.code == *code) return i.icon;
  return "unknown";
}

// Walks the table in order and adds a rule only if its kind is not in the result yet. At -7
// degrees the high frost row is added and the medium one is skipped without being evaluated.
// Placing a medium row above its high row would hide the stronger advice.
std::vector<Advisory> advisories_of(const ForecastDay& day) {
  std::vector<Advisory> out;
  for (const auto& r : kRules) {
    bool seen = false;
    for (const auto& a : out) seen = seen || a.code == r.code;
    if (!seen && r.applies(day)) out.push_back({r.code, r.title, r.body, r.severity});
  }
  return out;
}

// Relies on the numeric order of the enumerators, low below medium below high.
Severity risk_of(const std::vector<Advisory>& advisories) {
  Severity s = Severity::low;
  for (const auto& a : advisories)
    if (a.severity > s) s = a.severity;
  return s;
}

std::string_view risk_label(Severity s) {
  switch (s) {
    case Severity::high:
      return "ریسک بالا";
    case Severity::medium:
      return "ریسک متوسط";
    default:
      return "ریسک کم";
  }
}

std::string forecast_url(std::string_view base, double latitude, double longitude) {
  // A base that already carries a query string is continued with &, otherwise the query is started
  // with ?.
  const char sep = base.find('?') == std::string_view::npos ? '?' : '&';
  // The field names here must match those parse_forecast reads, and the four days match its limit.
  // The time zone makes the daily values cover days in Iran and not UTC days.
  return fmt::format(
      "{}{}latitude={:.4f}&longitude={:.4f}&current=temperature_2m,relative_humidity_2m,wind_speed_10m,weather_code"
      "&daily=weather_code,temperature_2m_max,temperature_2m_min,wind_speed_10m_max,precipitation_sum"
      "&forecast_days=4&timezone=Asia/Tehran",
      base, sep, latitude, longitude);
}

// Strict about the daily dates, lenient about the readings: a body that is not an object, has no
// daily time array or has a date that is not text is refused, while missing numbers only leave
// fields empty.
std::optional<Forecast> parse_forecast(std::string_view body) {
  const json doc = json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  Forecast f;
  // The current block is optional; without it the forecast still has its days.
  if (auto cur = doc.find("current"); cur != doc.end() && cur->is_object()) {
    f.code = code_of(number_at(*cur, "weather_code"));
    f.temp = number_at(*cur, "temperature_2m");
    f.humidity = number_at(*cur, "relative_humidity_2m");
    f.wind = number_at(*cur, "wind_speed_10m");
  }
  auto daily = doc.find("daily");
  if (daily == doc.end() || !daily->is_object()) return std::nullopt;
  auto times = daily->find("time");
  if (times == daily->end() || !times->is_array()) return std::nullopt;
  // Days beyond the fourth are ignored. An empty time array is accepted and gives a forecast
  // without days.
  for (std::size_t i = 0; i < times->size() && f.days.size() < 4; ++i) {
    const json& t = (*times)[i];
    if (!t.is_string()) return std::nullopt;
    ForecastDay d;
    d.date = t.get<std::string>();
    d.code = code_of(number_at(*daily, "weather_code", i));
    d.t_max = number_at(*daily, "temperature_2m_max", i);
    d.t_min = number_at(*daily, "temperature_2m_min", i);
    d.wind_max = number_at(*daily, "wind_speed_10m_max", i);
    d.precipitation = number_at(*daily, "precipitation_sum", i);
    f.days.push_back(std::move(d));
  }
  return f;
}

// Expects a site that is set, since it always writes located as true. The per-day entries use the
// daily values alone; the card's own advisories and risk come from the adjusted first day below.
json weather_json(const std::string& city, const Forecast& f) {
  json days = json::array();
  for (const auto& d : f.days) {
    const auto adv = advisories_of(d);
    days.push_back({{"date", d.date},
                    {"jalali", sitelog::jalali_from_iso(d.date)},
                    {"icon", icon_of(d.code)},
                    {"t_max", number_or_null(d.t_max)},
                    {"t_min", number_or_null(d.t_min)},
                    {"wind", number_or_null(d.wind_max)},
                    {"precipitation", number_or_null(d.precipitation)},
                    {"risk", severity_code(risk_of(adv))},
                    {"advisories", advisories_json(adv)}});
  }
  // Today's advisories are the first day's; the current wind adds to them when stronger.
  std::vector<Advisory> today;
  if (!f.days.empty()) {
    // Works on a copy because the forecast is const. With a daily maximum of 30 km/h and a current
    // wind of 52, the card shows the high wind advisory, while the first entry in days still
    // reports 30 and its own risk.
    ForecastDay first = f.days.front();
    if (f.wind && (!first.wind_max || *f.wind > *first.wind_max)) first.wind_max = f.wind;
    today = advisories_of(first);
  }
  const Severity risk = risk_of(today);
  json now = {{"icon", icon_of(f.code)},
              {"temp", number_or_null(f.temp)},
              {"label", f.code ? sitelog::weather_text(*f.code) : std::string()},
              {"humidity", number_or_null(f.humidity)},
              {"wind", number_or_null(f.wind)}};
  return {{"located", true},       {"city", city}, {"now", std::move(now)}, {"days", std::move(days)},
          {"advisories", advisories_json(today)}, {"risk", severity_code(risk)}, {"risk_label", risk_label(risk)}};
}

// Returns the kept forecast while it is fresh, otherwise tries to replace it. The base is not part
// of the key, so one cache is meant for one service.
std::optional<Forecast> ForecastCache::get(std::string_view base, double latitude, double longitude,
                                           std::int64_t now_ms) {
  // Nearby sites share an entry: 35.6892, 51.3890 gives the key "35.69,51.39".
  const std::string key = fmt::format("{:.2f},{:.2f}", latitude, longitude);
  std::shared_ptr<Entry> e;
  {
    // Guards the map only and is released before the fetch, so a slow answer for one location does
    // not hold up the others.
    std::lock_guard lock(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    e = slot;
  }
  // Holding the entry's lock while fetching: a second request for the place waits for
  // this answer instead of asking the service again.
  std::lock_guard fetching(e->fetching);
  // At exactly ttl_ms_ the entry counts as old. A request that waited for the lock carries a
  // now_ms from before the wait, so the difference can be zero or negative, which still counts as
  // fresh.
  if (e->forecast && now_ms - e->fetched_at < ttl_ms_) return e->forecast;
  // Asks for the rounded point and not the caller's, so the shared answer does not depend on which
  // site asked first.
  const double lat = std::round(latitude * 100) / 100, lng = std::round(longitude * 100) / 100;
  // A failed fetch or an unreadable body changes neither field, so the old forecast survives and
  // the next request tries again.
  if (auto body = fetch_(forecast_url(base, lat, lng))) {
    if (auto f = parse_forecast(*body)) {
      e->forecast = std::move(f);
      e->fetched_at = now_ms;
    }
  }
  return e->forecast;  // stale, or none, when the service failed
}

}  // namespace sv::dashboard
