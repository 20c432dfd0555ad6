/*
 * Reads typed text one UTF-8 code point at a time and derives trimmed text, character counts,
 * ASCII digits and normalised phone numbers from it. The public functions that change or measure
 * text share one loop shape: decode reports how many bytes the code point at i takes, and the loop
 * advances by that much. No state is kept between calls. is_valid_mobile looks at raw bytes
 * instead, so it expects text that normalize_phone has already rewritten.
 */
#include "auth/text.hpp"

#include <cstdint>

namespace sv::auth {

namespace {

// One code point at s[i]; a malformed byte counts as a code point of its own.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  // s[i] must exist, so callers keep i below s.size(). len is set to 1..4 on each path, which
  // keeps the calling loops moving forward.
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The bounds test comes first, so a sequence cut off at the end of the text falls through to the
  // malformed case instead of reading past it.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(b0 & 0x1F) << 6) | byte(1);
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return (static_cast<char32_t>(b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return (static_cast<char32_t>(b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
  }
  // Taking one byte only lets decoding resume at the next one. U+FFFD is neither space nor digit
  // here, so the digit functions copy the original byte through.
  len = 1;
  return 0xFFFD;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

int digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= 0x06F0 && c <= 0x06F9) return static_cast<int>(c - 0x06F0);
  if (c >= 0x0660 && c <= 0x0669) return static_cast<int>(c - 0x0660);
  return -1;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  std::size_t len = 0;
  while (begin < end && is_space(decode(s, begin, len))) begin += len;
  // Walk forward to find the last non-space code point (UTF-8 cannot be decoded backwards safely).
  std::size_t last_end = begin;
  // decode sets len in the loop body before the step uses it. For all-space text begin already
  // equals end, so the result is empty.
  for (std::size_t i = begin; i < end; i += len)
    if (!is_space(decode(s, i, len))) last_end = i + len;
  return std::string(s.substr(begin, last_end - begin));
}

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0, len = 0;
  for (std::size_t i = 0; i < s.size(); i += len, ++n) decode(s, i, len);
  return n;
}

std::string utf8_prefix(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0, len = 0, n = 0;
  while (i < s.size() && n < max_chars) {
    decode(s, i, len);
    i += len;
    ++n;
  }
  return std::string(s.substr(0, i));
}

std::string ascii_digits(std::string_view s) {
  std::string out;
  std::size_t len = 0;
  for (std::size_t i = 0; i < s.size(); i += len) {
    char32_t c = decode(s, i, len);
    if (is_space(c)) continue;
    int d = digit_value(c);
    if (d >= 0) out.push_back(static_cast<char>('0' + d));
    else out.append(s.substr(i, len));
  }
  return out;
}

std::string normalize_phone(std::string_view s) {
  std::string out;
  std::size_t len = 0;
  for (std::size_t i = 0; i < s.size(); i += len) {
    char32_t c = decode(s, i, len);
    if (is_space(c) || c == U'-' || (c >= 0x2010 && c <= 0x2015) || c == U'(' || c == U')') continue;
    int d = digit_value(c);
    if (d >= 0) out.push_back(static_cast<char>('0' + d));
    else out.append(s.substr(i, len));
  }
  // Spaces and dashes are gone by now: "+98 912 345 6789" arrives as "+989123456789" and leaves as
  // "09123456789". A bare 98 counts as the country code only at 12 bytes, because a shorter number
  // may simply start with those digits.
  if (starts_with(out, "+98")) return "0" + out.substr(3);
  if (starts_with(out, "0098")) return "0" + out.substr(4);
  if (starts_with(out, "98") && out.size() == 12) return "0" + out.substr(2);
  return out;
}

bool is_valid_mobile(std::string_view s) {
  // The size is in bytes, so Persian digits, at two bytes each, fail here unless converted first.
  if (s.size() != 11 || !starts_with(s, "09")) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace sv::auth
