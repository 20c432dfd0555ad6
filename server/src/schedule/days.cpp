/*
 * Converts ISO days to day numbers and back, so that plan arithmetic is plain subtraction, and
 * finds the local day of an instant. Both conversions work in eras of 400 years, which are 146097
 * days long, and let the year begin on 1 March so that the leap day falls at its end.
 */
#include "schedule/days.hpp"

#include <fmt/format.h>

#include "sitelog/local_time.hpp"
#include "sync/validators.hpp"

namespace sv::schedule {

namespace {

// Howard Hinnant's days_from_civil and its inverse.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year that began the March before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_day(std::string_view text) {
  // Must come first: num reads fixed positions and takes each character for a digit without
  // checking.
  if (!sync::is_iso_day(text)) return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  return days_from_civil(num(0, 4), static_cast<unsigned>(num(5, 2)), static_cast<unsigned>(num(8, 2)));
}

std::string format_day(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return fmt::format("{:04}-{:02}-{:02}", y + (m <= 2), m, d);
}

std::int64_t local_day(std::int64_t ms) {
  const std::int64_t local = ms + static_cast<std::int64_t>(sitelog::kLocalOffsetMinutes) * 60'000;
  const std::int64_t day_ms = 86'400'000;
  // Rounds down instead of towards zero, so one millisecond before local midnight of 1970-01-01 is
  // day -1, not day 0.
  return local >= 0 ? local / day_ms : -((-local + day_ms - 1) / day_ms);
}

}  // namespace sv::schedule
