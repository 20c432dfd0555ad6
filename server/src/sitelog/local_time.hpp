#pragma once
// The project's local time, in which the server derives a day itself: Asia/Tehran,
// UTC+03:30 all year (no daylight saving since 2022).

namespace sv::sitelog {

inline constexpr int kLocalOffsetMinutes = 3 * 60 + 30;

}  // namespace sv::sitelog
