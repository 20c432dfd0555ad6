/*
 * Pins down the text and calendar helpers for Persian output: Jalali and Gregorian conversion,
 * digits and numbers, dates from ISO strings, cleaning of text for print, and name matching. The
 * calendar is checked first against a table of known days and then by walking day by day, and the
 * ISO tests cover the same conversions from strings. The conversion functions throw on bad dates,
 * whereas the functions that take ISO strings answer with an empty string.
 */
#include "sitelog/persian_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sv::sitelog {
namespace {

struct KnownDay {
  GregorianDate g;
  JalaliDate j;
};

// Nowruz of several years, month starts, the last day of leap and common years, and a
// few days everyone knows.
const KnownDay kKnownDays[] = {
    {{2024, 3, 20}, {1403, 1, 1}},   {{2025, 3, 21}, {1404, 1, 1}},   {{2024, 8, 2}, {1403, 5, 12}},
    {{2025, 3, 20}, {1403, 12, 30}}, {{2024, 3, 19}, {1402, 12, 29}}, {{2023, 3, 21}, {1402, 1, 1}},
    {{2021, 3, 20}, {1399, 12, 30}}, {{2021, 3, 21}, {1400, 1, 1}},   {{2026, 3, 20}, {1404, 12, 29}},
    {{2026, 3, 21}, {1405, 1, 1}},   {{2024, 9, 21}, {1403, 6, 31}},  {{2024, 9, 22}, {1403, 7, 1}},
    {{1979, 2, 11}, {1357, 11, 22}}, {{2000, 1, 1}, {1378, 10, 11}},  {{2024, 2, 29}, {1402, 12, 10}},
};

// Both directions are compared with the table, not with each other, so two errors that cancel out
// in a round trip still show.
TEST(PersianText, KnownDaysBothWays) {
  for (const auto& k : kKnownDays) {
    SCOPED_TRACE(std::to_string(k.g.gy) + "-" + std::to_string(k.g.gm) + "-" + std::to_string(k.g.gd));
    EXPECT_EQ(gregorian_to_jalali(k.g.gy, k.g.gm, k.g.gd), k.j);
    EXPECT_EQ(jalali_to_gregorian(k.j.jy, k.j.jm, k.j.jd), k.g);
  }
}

// 1408 comes five years after 1403, so a rule of one leap year in every four would fail here.
TEST(PersianText, LeapYearsAndMonthLengths) {
  for (int y : {1399, 1403, 1408}) EXPECT_TRUE(is_jalali_leap_year(y)) << y;
  for (int y : {1400, 1401, 1402, 1404, 1405}) EXPECT_FALSE(is_jalali_leap_year(y)) << y;
  EXPECT_EQ(jalali_month_length(1403, 1), 31);
  EXPECT_EQ(jalali_month_length(1403, 6), 31);
  EXPECT_EQ(jalali_month_length(1403, 7), 30);
  EXPECT_EQ(jalali_month_length(1403, 12), 30);
  EXPECT_EQ(jalali_month_length(1402, 12), 29);
  // 1402 is a common year, so its twelfth month ends on day 29.
  EXPECT_THROW(jalali_to_gregorian(1402, 12, 30), std::invalid_argument);
  EXPECT_THROW(jalali_to_gregorian(1403, 13, 1), std::invalid_argument);
}

// Every day of two decades maps to the next Jalali day of the one before, and back.
TEST(PersianText, ConsecutiveDaysStayConsecutive) {
  // The day before the loop's first day, so that 2016-01-01 has something to follow.
  JalaliDate prev = gregorian_to_jalali(2015, 12, 31);
  for (int gy = 2016; gy <= 2035; ++gy)
    for (int gm = 1; gm <= 12; ++gm) {
      // Month lengths are worked out here, so the walk does not lean on the code under test for
      // its Gregorian side.
      const int len = gm == 2 ? ((gy % 4 == 0 && gy % 100 != 0) || gy % 400 == 0 ? 29 : 28)
                              : (gm == 4 || gm == 6 || gm == 9 || gm == 11 ? 30 : 31);
      for (int gd = 1; gd <= len; ++gd) {
        const JalaliDate j = gregorian_to_jalali(gy, gm, gd);
        JalaliDate expected = prev;
        // Carries day into month and month into year: after 1403-12-30 the day becomes 31, more
        // than the month's 30, so the month becomes 13 and the result is 1404-01-01.
        if (++expected.jd > jalali_month_length(expected.jy, expected.jm)) {
          expected.jd = 1;
          if (++expected.jm > 12) {
            expected.jm = 1;
            ++expected.jy;
          }
        }
        // ASSERT stops at the first wrong day instead of reporting up to 7305 of them.
        ASSERT_EQ(j, expected) << gy << "-" << gm << "-" << gd;
        ASSERT_EQ(jalali_to_gregorian(j.jy, j.jm, j.jd), (GregorianDate{gy, gm, gd}));
        prev = j;
      }
    }
}

// A day beyond the calendar's span throws out_of_range, while a day that does not exist, such as
// 30 February, throws invalid_argument. The span starts exactly at 560-03-20, so the day before it
// is refused.
TEST(PersianText, OutsideTheSupportedSpan) {
  EXPECT_THROW(gregorian_to_jalali(3800, 1, 1), std::out_of_range);
  EXPECT_THROW(gregorian_to_jalali(560, 3, 19), std::out_of_range);
  EXPECT_EQ(gregorian_to_jalali(560, 3, 20), (JalaliDate{-61, 1, 1}));
  EXPECT_THROW(gregorian_to_jalali(2024, 2, 30), std::invalid_argument);
  EXPECT_THROW(jalali_to_gregorian(3178, 1, 1), std::out_of_range);
}

// Only ASCII digits change; digits already Persian, Latin letters and punctuation pass through.
TEST(PersianText, Digits) {
  EXPECT_EQ(to_persian_digits("12/05"), "۱۲/۰۵");
  EXPECT_EQ(to_persian_digits("0123456789"), "۰۱۲۳۴۵۶۷۸۹");
  EXPECT_EQ(to_persian_digits("طبقه ۳ و 4، C25"), "طبقه ۳ و ۴، C۲۵");
  EXPECT_EQ(to_persian_digits(""), "");
}

// At most two decimals are kept and trailing zeros go, so 1.004 prints as 1. A value that rounds
// to zero loses its minus sign too, as with -0.001.
TEST(PersianText, Numbers) {
  const std::pair<double, const char*> cases[] = {
      {0, "۰"}, {7, "۷"}, {120, "۱۲۰"}, {2.5, "۲.۵"}, {8.25, "۸.۲۵"}, {1.004, "۱"}, {-3, "-۳"}, {-0.001, "۰"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(persian_number(v), text) << v;
}

// No time zone is applied: 23:30Z on 20 March stays on that day, though local time is already
// 03:00 on the 21st. Digits must be zero-padded and separated by dashes.
TEST(PersianText, IsoDays) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-08-02", "۱۴۰۳/۰۵/۱۲"},
      {"2024-03-20T23:30:00Z", "۱۴۰۳/۰۱/۰۱"},  // the date part as written
      {"2025-03-20", "۱۴۰۳/۱۲/۳۰"},
      {"20240320", ""},
      {"", ""},
      {"2024-02-30", ""},
      {"2024-13-01", ""},
      {"3800-01-01", ""},
      {"2024-8-2", ""},
  };
  for (const auto& [iso, text] : cases) EXPECT_EQ(jalali_from_iso(iso), text) << iso;
  EXPECT_EQ(jalali_long_from_iso("2024-03-20"), "۱ فروردین ۱۴۰۳");
  EXPECT_EQ(jalali_long_from_iso("2024-08-02T10:00:00Z"), "۱۲ مرداد ۱۴۰۳");
  EXPECT_EQ(jalali_long_from_iso("nope"), "");
}

// Times are stored in UTC and printed as the site's local time (UTC+03:30).
TEST(PersianText, LocalDateTime) {
  // 20:30Z plus 3:30 is midnight, which moves the day and here also the year; one second earlier
  // is still 23:59 of 1402. A written offset is undone first: 01:00-02:00 is 03:00Z, so 06:30
  // local. No offset means UTC, and a bare date prints without a time.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-08-02T12:00:00.000Z", "۱۴۰۳/۰۵/۱۲ ۱۵:۳۰"},
      {"2024-03-19T20:30:00.000Z", "۱۴۰۳/۰۱/۰۱ ۰۰:۰۰"},
      {"2024-03-19T20:29:59Z", "۱۴۰۲/۱۲/۲۹ ۲۳:۵۹"},
      {"2024-08-02T10:00:00+03:30", "۱۴۰۳/۰۵/۱۲ ۱۰:۰۰"},
      {"2024-08-02T01:00:00-02:00", "۱۴۰۳/۰۵/۱۲ ۰۶:۳۰"},
      {"2024-08-02T12:00", "۱۴۰۳/۰۵/۱۲ ۱۵:۳۰"},
      {"2024-08-02", "۱۴۰۳/۰۵/۱۲"},
      {"2024-08-02T25:00:00Z", ""},
      {"2024-08-02T12:00:00 bogus", ""},
      {"", ""},
  };
  for (const auto& [iso, text] : cases) EXPECT_EQ(jalali_local_datetime(iso), text) << iso;
}

TEST(PersianText, PrintableText) {
  EXPECT_EQ(printable_text("سلام\tدنیا\nخط دوم"), "سلام\tدنیا\nخط دوم");
  // The literal is split because a hex escape takes as many hex digits as follow, and b and c
  // would be read as part of it.
  EXPECT_EQ(printable_text("a\x01"
                           "b\x7f"
                           "c"),
            "abc");
  // A CR LF pair becomes one line break, not two, and a lone CR becomes one as well.
  EXPECT_EQ(printable_text("a\r\nb\rc"), "a\nb\nc");
  EXPECT_EQ(printable_text("ok\xC3("), "ok\xEF\xBF\xBD(");                            // broken sequence
  // Each of the three bytes gets its own replacement character.
  EXPECT_EQ(printable_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(printable_text("x\xC2\x85y"), "xy");                                      // a C1 control
  EXPECT_EQ(printable_text("\xF0\x9F\x99\x82"), "\xF0\x9F\x99\x82");                  // outside the BMP, kept
}

// Letters that look alike but have different code points are made equal. A zero-width non-joiner,
// a no-break space and a run of spaces all match one space, yet a missing space still makes a
// different name.
TEST(PersianText, NormalisedNamesMatchAcrossKeyboards) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"سیمان", "سیمان", true},
      {"\u0643\u0627\u0634\u06CC", "\u06A9\u0627\u0634\u06CC", true},  // Arabic kaf
      {"\u0645\u064A\u0644\u06AF\u0631\u062F", "\u0645\u06CC\u0644\u06AF\u0631\u062F", true},  // Arabic yeh
      {"\u0645\u06CC\u0644\u0649", "\u0645\u06CC\u0644\u06CC", true},  // alef maksura
      {"میل\u200Cگرد", "میل گرد", true},
      {"  میل   گرد ", "میل گرد", true},
      {"میل\u00A0گرد", "میل گرد", true},
      {"میلگرد", "میل گرد", false},
      {"سیمان", "سیمان سفید", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_persian(c.a) == normalize_persian(c.b), c.same) << c.a << " / " << c.b;
  // A name made only of spacing normalises to empty.
  EXPECT_EQ(normalize_persian("  \u200C "), "");
}

}  // namespace
}  // namespace sv::sitelog
