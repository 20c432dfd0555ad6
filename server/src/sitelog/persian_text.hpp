#pragma once
// Jalali dates and Persian digits for what the server prints (the daily report's exports).
// The calendar is the 33-year-cycle arithmetic with break years, Julian day numbers as the
// pivot; it covers Jalali years -61 to 3177 (Gregorian 560-03-20 to 3799-03-19).
#include <string>
#include <string_view>

namespace sv::sitelog {

struct JalaliDate {
  int jy = 0, jm = 0, jd = 0;
  bool operator==(const JalaliDate&) const = default;
};

struct GregorianDate {
  int gy = 0, gm = 0, gd = 0;
  bool operator==(const GregorianDate&) const = default;
};

// Throw std::out_of_range outside the supported span, std::invalid_argument for a day
// that does not exist in its calendar.
JalaliDate gregorian_to_jalali(int gy, int gm, int gd);
GregorianDate jalali_to_gregorian(int jy, int jm, int jd);
bool is_jalali_leap_year(int jy);
int jalali_month_length(int jy, int jm);

// "فروردین" ... "اسفند" for months 1 to 12.
std::string_view jalali_month_name(int jm);

// Each ASCII digit 0-9 becomes the Persian digit of the same value; nothing else changes.
std::string to_persian_digits(std::string_view text);

// A number as printed: whole numbers without a fraction, others with up to two decimals
// (trailing zeros dropped), in Persian digits.
std::string persian_number(double value);

// The date part of an ISO day or date-time ("2024-08-02", "2024-08-02T10:00:00Z"), as
// written, to "۱۴۰۳/۰۵/۱۲" (month and day of two digits). "" when the text does not begin
// with YYYY-MM-DD or names no real day.
std::string jalali_from_iso(std::string_view iso);
// The same day as "۱۲ مرداد ۱۴۰۳".
std::string jalali_long_from_iso(std::string_view iso);

// Text fit for a printed page or a sheet: valid UTF-8 (a broken sequence becomes U+FFFD)
// without control characters other than the line break and the tab.
std::string printable_text(std::string_view text);

// A UTC ISO date-time (a zone suffix Z or ±HH:MM is honoured; none means UTC) as the
// project's local day and time, Asia/Tehran (UTC+03:30): "۱۴۰۳/۰۵/۱۲ ۱۴:۳۰".
// A bare day is printed as the day alone; "" for text that is no date.
std::string jalali_local_datetime(std::string_view iso);

// A name as matched against another (items, workers, cities): Arabic yeh and kaf become
// the Persian letters, the half-space and every run of white space one space, trimmed.
// Two names match when their normalised forms are equal.
std::string normalize_persian(std::string_view text);

}  // namespace sv::sitelog
