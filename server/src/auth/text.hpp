#pragma once
// Text helpers for what people type: Unicode white space, Persian digits, phone numbers.
#include <cstddef>
#include <string>
#include <string_view>

namespace sv::auth {

// Trims Unicode white space at both ends.
std::string trim(std::string_view s);
// Number of code points of UTF-8 text.
std::size_t utf8_length(std::string_view s);
// The first max_chars code points.
std::string utf8_prefix(std::string_view s, std::size_t max_chars);
// Persian (U+06F0-06F9) and Arabic-Indic (U+0660-0669) digits to ASCII; white space removed.
std::string ascii_digits(std::string_view s);

// Drops white space, hyphens and dashes (U+2010-2015) and parentheses, turns Persian and
// Arabic-Indic digits into ASCII, and rewrites +98 / 0098 / 98 (12 characters) to a
// leading 0. No validity check.
std::string normalize_phone(std::string_view s);
// "09" followed by exactly nine ASCII digits.
bool is_valid_mobile(std::string_view s);

// Answers to a typed phone that is not a mobile number, and to a display name that is too long.
inline constexpr const char* kInvalidPhone = "شمارهٔ موبایل معتبر نیست";
inline constexpr const char* kDisplayNameTooLong = "نام حداکثر ۸۰ نویسه باشد";

}  // namespace sv::auth
