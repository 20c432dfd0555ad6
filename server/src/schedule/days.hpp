#pragma once
// Calendar days as whole numbers (days since 1970-01-01), for plan arithmetic.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sv::schedule {

// "YYYY-MM-DD" (a real day between 1900 and 2100) as a day number; none otherwise.
std::optional<std::int64_t> parse_day(std::string_view text);
std::string format_day(std::int64_t day);
// The project's day (Asia/Tehran, UTC+03:30) at the given instant.
std::int64_t local_day(std::int64_t ms_since_epoch);

}  // namespace sv::schedule
