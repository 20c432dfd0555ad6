/*
 * Converts between Gregorian and Jalali dates and prepares text, numbers and names for Persian
 * output and matching. Conversions in either direction go through a Julian day number: g2d and d2g
 * handle the Gregorian side, j2d and d2j the Jalali side, and both Jalali functions get the start
 * of the year from jal_cal. That inner arithmetic does not check its input, so callers must
 * validate days and years first. The calendar functions taking numbers throw on bad input, while
 * those taking ISO text return an empty string.
 */
#include "sitelog/persian_text.hpp"

#include "sitelog/local_time.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace sv::sitelog {
namespace {

constexpr int kMinJy = -61;
constexpr int kMaxJy = 3177;
// Years in which the pattern of leap years in the 33-year cycle shifts.
constexpr std::array<int, 20> kBreaks = {-61,  9,    38,   199,  426,  686,  756,  818,  1111, 1181,
                                         1210, 1635, 2060, 2097, 2192, 2262, 2324, 2394, 2456, 3178};

constexpr std::array<std::string_view, 12> kMonthNames = {"فروردین", "اردیبهشت", "خرداد", "تیر", "مرداد", "شهریور",
                                                          "مهر",     "آبان",     "آذر",   "دی",  "بهمن",  "اسفند"};

// The cycle formulas expect division truncated towards zero, which is C++'s own.
struct YearInfo {
  int leap;  // 0 in a leap year, else years since the last one
  int gy;
  int march;  // day of Gregorian March on which 1 Farvardin falls
};

// Also called for the year after kMaxJy: the days before its new year end kMaxJy.
YearInfo jal_cal(int jy) {
  // Accepts any year without complaint, so callers check the range first. For 1403 it gives gy
  // 2024, march 20 and leap 0; for 1404 it gives 2025, 21 and 1.
  const int gy = jy + 621;
  int leap_j = -14;
  int jp = kMinJy;
  int jump = 0;
  // Adds up the leap years of each complete span between breaks. It stops with jp at the start of
  // the span holding jy and jump as that span's length. For 1403 that is jp 1210 and jump 425.
  for (std::size_t i = 1; i < kBreaks.size(); ++i) {
    const int jm = kBreaks[i];
    jump = jm - jp;
    if (jy < jm) break;
    leap_j += jump / 33 * 8 + jump % 33 / 4;
    jp = jm;
  }
  int n = jy - jp;
  leap_j += n / 33 * 8 + (n % 33 + 3) / 4;
  if (jump % 33 == 4 && jump - n == 4) leap_j += 1;
  // Counts leap days on the Gregorian side. The difference from leap_j shows how far the new year
  // has moved from 20 March; for 1403 both are 341, so it falls on the 20th.
  const int leap_g = gy / 4 - (gy / 100 + 1) * 3 / 4 - 150;
  const int march = 20 + leap_j - leap_g;
  if (jump - n < 6) n = n - jump + (jump + 4) / 33 * 33;
  int leap = ((n + 1) % 33 - 1) % 4;
  // The remainder is -1 when (n + 1) is a multiple of 33. That year is the fourth since a leap
  // year but not itself leap.
  if (leap == -1) leap = 4;
  return {leap, gy, march};
}

std::int64_t g2d(std::int64_t gy, std::int64_t gm, std::int64_t gd) {
  // The term (gm - 8) / 6 is -1 for January and February and 0 otherwise, so those months count
  // with the year before and the leap day comes last. 2024-03-20 gives 2460390.
  std::int64_t d = (gy + (gm - 8) / 6 + 100100) * 1461 / 4 + (153 * ((gm + 9) % 12) + 2) / 5 + gd - 34840408;
  return d - (gy + 100100 + (gm - 8) / 6) / 100 * 3 / 4 + 752;
}

// The inverse of g2d: 2460390 gives 2024-03-20.
GregorianDate d2g(std::int64_t jdn) {
  std::int64_t j = 4 * jdn + 139361631;
  j = j + (4 * jdn + 183187720) / 146097 * 3 / 4 * 4 - 3908;
  const std::int64_t i = j % 1461 / 4 * 5 + 308;
  const int gd = static_cast<int>(i % 153 / 5 + 1);
  const int gm = static_cast<int>(i / 153 % 12 + 1);
  const int gy = static_cast<int>(j / 1461 - 100100 + (8 - gm) / 6);
  return {gy, gm, gd};
}

std::int64_t j2d(int jy, int jm, int jd) {
  const YearInfo r = jal_cal(jy);
  // Counts 31 days for each earlier month, then takes back one day for each 30-day month already
  // passed from the seventh on. For 1403/05/12 this adds 124 + 12 - 1 = 135 days to 2460390.
  return g2d(r.gy, 3, r.march) + (jm - 1) * 31 - jm / 7 * (jm - 7) + jd - 1;
}

JalaliDate d2j(std::int64_t jdn) {
  const int gy = d2g(jdn).gy;
  int jy = gy - 621;
  const YearInfo r = jal_cal(jy);
  // k is the number of days since 1 Farvardin of the Jalali year that begins in gy. It is negative
  // for days before the new year, which belong to the previous Jalali year.
  std::int64_t k = jdn - g2d(gy, 3, r.march);
  if (k >= 0) {
    // The first six months have 31 days each, 186 in all. With k = 135, 135 / 31 gives month 5 and
    // 135 % 31 gives day 12.
    if (k <= 185) return {jy, static_cast<int>(1 + k / 31), static_cast<int>(k % 31 + 1)};
    k -= 186;
  } else {
    jy -= 1;
    // 179 is 365 - 186, which makes k count from the start of the seventh month of the previous
    // year. If that year was leap (r.leap is 1), one more day is needed: 2025-03-19 has k = -2,
    // becomes 178 and gives 1403/12/29.
    k += 179;
    if (r.leap == 1) k += 1;
  }
  return {jy, static_cast<int>(7 + k / 30), static_cast<int>(k % 30 + 1)};
}

// First and last day covered: the start of Jalali year kMinJy and the end of kMaxJy. They must
// move together with those two constants.
const std::int64_t kMinJdn = g2d(560, 3, 20);
const std::int64_t kMaxJdn = g2d(3799, 3, 19);

bool gregorian_leap(int gy) { return (gy % 4 == 0 && gy % 100 != 0) || gy % 400 == 0; }

int gregorian_month_length(int gy, int gm) {
  if (gm == 2) return gregorian_leap(gy) ? 29 : 28;
  return gm == 4 || gm == 6 || gm == 9 || gm == 11 ? 30 : 31;
}

void check_year(int jy) {
  if (jy < kMinJy || jy > kMaxJy) throw std::out_of_range("Jalali year out of range: " + std::to_string(jy));
}

std::int64_t checked_jdn(int gy, int gm, int gd) {
  // The day is checked before the conversion because g2d would turn 30 February into some other
  // day without an error.
  if (gm < 1 || gm > 12 || gd < 1 || gd > gregorian_month_length(gy, gm))
    throw std::invalid_argument("no such Gregorian day");
  const std::int64_t jdn = g2d(gy, gm, gd);
  if (jdn < kMinJdn || jdn > kMaxJdn) throw std::out_of_range("Gregorian day out of the Jalali range");
  return jdn;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Does no checking of its own; digits_at must have accepted the same span first.
int number(std::string_view s, std::size_t at, std::size_t len) {
  int n = 0;
  for (std::size_t i = at; i < at + len; ++i) n = n * 10 + (s[i] - '0');
  return n;
}

bool digits_at(std::string_view s, std::size_t at, std::size_t len) {
  if (s.size() < at + len) return false;
  for (std::size_t i = at; i < at + len; ++i)
    if (!digit(s[i])) return false;
  return true;
}

struct Day {
  int gy, gm, gd;
};

std::optional<Day> iso_day(std::string_view iso) {
  // The first test and the length test must precede the direct indexing, which would otherwise
  // read past a short text. Anything after the tenth character is ignored here.
  if (!digits_at(iso, 0, 4) || iso.size() < 10 || iso[4] != '-' || !digits_at(iso, 5, 2) || iso[7] != '-' ||
      !digits_at(iso, 8, 2))
    return std::nullopt;
  const Day d{number(iso, 0, 4), number(iso, 5, 2), number(iso, 8, 2)};
  if (d.gm < 1 || d.gm > 12 || d.gd < 1 || d.gd > gregorian_month_length(d.gy, d.gm)) return std::nullopt;
  return d;
}

std::optional<JalaliDate> jalali_of(std::string_view iso) {
  const auto d = iso_day(iso);
  if (!d) return std::nullopt;
  try {
    return gregorian_to_jalali(d->gy, d->gm, d->gd);
  } catch (const std::exception&) {
    return std::nullopt;  // out of range: nothing printable
  }
}

std::string two(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string short_form(const JalaliDate& j) {
  return to_persian_digits(std::to_string(j.jy) + "/" + two(j.jm) + "/" + two(j.jd));
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -30 over 1440 gives -1,
// so the rest within the day is never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

JalaliDate gregorian_to_jalali(int gy, int gm, int gd) { return d2j(checked_jdn(gy, gm, gd)); }

bool is_jalali_leap_year(int jy) {
  check_year(jy);
  return jal_cal(jy).leap == 0;
}

int jalali_month_length(int jy, int jm) {
  if (jm < 1 || jm > 12) throw std::invalid_argument("no such Jalali month");
  if (jm <= 6) return 31;
  if (jm <= 11) return 30;
  // Only the last month depends on the year, so the year's range is checked only for month 12.
  return is_jalali_leap_year(jy) ? 30 : 29;
}

GregorianDate jalali_to_gregorian(int jy, int jm, int jd) {
  check_year(jy);
  // The year is checked above and the month inside jalali_month_length, so j2d receives only days
  // that exist.
  if (jd < 1 || jd > jalali_month_length(jy, jm)) throw std::invalid_argument("no such Jalali day");
  return d2g(j2d(jy, jm, jd));
}

std::string_view jalali_month_name(int jm) {
  if (jm < 1 || jm > 12) return {};
  return kMonthNames[static_cast<std::size_t>(jm - 1)];
}

std::string to_persian_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (digit(c)) {
      // U+06F0 + n is D9 B0+n in UTF-8.
      out += '\xDB';
      // The digit 7 becomes the bytes DB B7. Each digit grows to two bytes, hence the doubled
      // reserve above.
      out += static_cast<char>(0xB0 + (c - '0'));
    } else {
      out += c;
    }
  }
  return out;
}

std::string persian_number(double value) {
  if (!std::isfinite(value)) return "—";
  // Rounding comes before the test for a whole number, so 2.999 prints as 3 and not as 3.00.
  const double rounded = std::round(value * 100) / 100;
  char buf[64];
  if (rounded == std::floor(rounded)) {
    std::snprintf(buf, sizeof buf, "%.0f", rounded);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f", rounded);
    // 12.50 becomes 12.5. The loop cannot reach the point, because a whole number took the other
    // branch.
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    return to_persian_digits(s == "-0" ? "0" : s);
  }
  std::string s = buf;
  // A small negative value such as -0.001 rounds to negative zero, which would otherwise print
  // with a minus sign.
  return to_persian_digits(s == "-0" ? "0" : s);
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if ((c >= 0x20 && c != 0x7F) || c == '\n' || c == '\t') out += static_cast<char>(c);
      // A lone carriage return becomes a line break; one followed by a line feed is dropped, so
      // CRLF yields a single break.
      if (c == '\r' && (i + 1 >= n || s[i + 1] != '\n')) out += '\n';
      ++i;
      continue;
    }
    // len stays 0 for bytes that cannot start a sequence, and min is the smallest code point that
    // needs this length.
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, cp = c & 0x07, min = 0x10000;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF: E0 80 80 decodes to 0, below
    // its minimum of 0x800.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // C1 controls (U+0080-009F) are dropped like the C0 ones.
    if (ok && cp >= 0x80 && cp <= 0x9F) {
      i += len;
      continue;
    }
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so valid text right after a broken sequence survives: E2 82
      // followed by A gives two replacement characters and then A.
      ++i;
    }
  }
  return out;
}

std::string jalali_from_iso(std::string_view iso) {
  const auto j = jalali_of(iso);
  return j ? short_form(*j) : std::string();
}

std::string jalali_long_from_iso(std::string_view iso) {
  const auto j = jalali_of(iso);
  if (!j) return {};
  return to_persian_digits(std::to_string(j->jd)) + " " + std::string(jalali_month_name(j->jm)) + " " +
         to_persian_digits(std::to_string(j->jy));
}

std::string jalali_local_datetime(std::string_view iso) {
  const auto d = iso_day(iso);
  if (!d) return {};
  if (iso.size() == 10) return jalali_from_iso(iso);
  // The index 10 exists because a text of exactly ten characters has already returned. The length
  // test must stay ahead of the access to index 13.
  if ((iso[10] != 'T' && iso[10] != ' ') || !digits_at(iso, 11, 2) || iso.size() < 16 || iso[13] != ':' ||
      !digits_at(iso, 14, 2))
    return {};
  const int hh = number(iso, 11, 2), mm = number(iso, 14, 2);
  if (hh > 23 || mm > 59) return {};
  // Skip seconds and fraction; what follows is the zone.
  std::size_t at = 16;
  while (at < iso.size() && (digit(iso[at]) || iso[at] == ':' || iso[at] == '.')) ++at;
  int offset = 0;  // minutes east of UTC
  if (at < iso.size() && iso[at] != 'Z' && iso[at] != 'z') {
    const char sign = iso[at];
    if ((sign != '+' && sign != '-') || !digits_at(iso, at + 1, 2)) return {};
    std::size_t m_at = at + 3;
    if (m_at < iso.size() && iso[m_at] == ':') ++m_at;
    // The minutes of the zone may be missing, and the colon is optional: +03, +0330 and +03:30 are
    // all read.
    const int oh = number(iso, at + 1, 2), om = digits_at(iso, m_at, 2) ? number(iso, m_at, 2) : 0;
    offset = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  }
  // Works in minutes since day number 0, so a shift over midnight changes the date by itself.
  // 2024-08-02T22:00Z is 1320 + 210 = 1530 minutes into the day, which gives 01:30 on 1403/05/13.
  const std::int64_t minutes = g2d(d->gy, d->gm, d->gd) * 1440 + hh * 60 + mm - offset + kLocalOffsetMinutes;
  const std::int64_t jdn = floor_div(minutes, 1440);
  const int of_day = static_cast<int>(minutes - jdn * 1440);
  // Checked after the shift, which can carry a day at the edge over the limit; d2j does not check.
  if (jdn < kMinJdn || jdn > kMaxJdn) return {};
  return short_form(d2j(jdn)) + " " + to_persian_digits(two(of_day / 60) + ":" + two(of_day % 60));
}

std::string normalize_persian(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  // A space is written only when a further piece follows and something is already in the output.
  // This trims both ends and reduces a run of blanks to one space.
  auto put = [&](std::string_view piece) {
    if (pending_space && !out.empty()) out += ' ';
    pending_space = false;
    out += piece;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      pending_space = true;
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    // U+200C zero-width non-joiner, U+00A0 no-break space
    if (rest.starts_with("\xE2\x80\x8C") || rest.starts_with("\xE2\x80\xAF")) {
      // The second sequence above is U+202F, the narrow no-break space. Both sequences are three
      // bytes long.
      pending_space = true;
      i += 3;
      continue;
    }
    if (rest.starts_with("\xC2\xA0")) {
      pending_space = true;
      i += 2;
      continue;
    }
    if (rest.starts_with("\xD9\x8A") || rest.starts_with("\xD9\x89")) {  // Arabic yeh, alef maksura
      put("\xDB\x8C");
      i += 2;
      continue;
    }
    if (rest.starts_with("\xD9\x83")) {  // Arabic kaf
      put("\xDA\xA9");
      i += 2;
      continue;
    }
    // Other characters are copied byte by byte. The sequences tested above begin with a UTF-8 lead
    // byte, so they cannot match in the middle of a valid character.
    put(text.substr(i, 1));
    ++i;
  }
  return out;
}

}  // namespace sv::sitelog
