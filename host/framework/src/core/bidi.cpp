/*
 * Wraps left-to-right stretches of a text in Unicode isolates (U+2066 to U+2069), so that they
 * keep their inner order within right-to-left text. The text is cut into lines, each line into
 * words and spaces, and neighbouring left-to-right words share one isolate.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"

namespace fw {

namespace {

// Decodes one UTF-8 code point at `i` (advancing it); a bad byte counts as itself.
char32_t next_cp(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xD7 0x90 is two bytes, (0x17 << 6) | 0x10 = 0x5D0, which
  // is_rtl() accepts.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as one byte, so nothing is read past the
  // end.
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_rtl(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool is_ltr_strong(char32_t c) {
  // Digits count as strong here, so "1.2.0" is isolated; the signs × and ÷ lie among the Latin
  // letters and are left out.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c >= 0x00C0 && c <= 0x024F && c != 0x00D7 && c != 0x00F7) || (c >= 0x0370 && c <= 0x058F);
}

bool ltr_word(std::string_view w) {
  if (w.empty()) return false;
  bool strong = false;
  std::size_t i = 0;
  while (i < w.size()) {
    char32_t c = next_cp(w, i);
    if (is_rtl(c)) return w.front() == '/' || w.rfind("~/", 0) == 0;  // a path stays one piece
    if (is_ltr_strong(c)) strong = true;
  }
  return strong || w.front() == '/';
}

std::string isolate_line(std::string_view line) {
  // Words split at spaces; consecutive left-to-right words form one isolated run.
  std::vector<std::pair<std::string_view, bool>> pieces;  // (text, is_space)
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t j = i;
    bool space = line[i] == ' ' || line[i] == '\t';
    while (j < line.size() && ((line[j] == ' ' || line[j] == '\t') == space)) ++j;
    pieces.emplace_back(line.substr(i, j - i), space);
    i = j;
  }
  std::string out;
  std::size_t k = 0;
  while (k < pieces.size()) {
    if (pieces[k].second || !ltr_word(pieces[k].first)) {
      out += pieces[k].first;
      ++k;
      continue;
    }
    // Moves only on left-to-right words, so spaces after the last one stay outside the isolate.
    // For "<rtl> open file <rtl>", k is 2, end becomes 4, and the walk resumes at piece 5.
    std::size_t end = k;  // last ltr word of the run
    for (std::size_t m = k + 1; m < pieces.size(); ++m) {
      if (pieces[m].second) continue;
      if (!ltr_word(pieces[m].first)) break;
      end = m;
    }
    out += "\u2066";
    for (std::size_t m = k; m <= end; ++m) out += pieces[m].first;
    out += "\u2069";
    k = end + 1;
  }
  return out;
}

}  // namespace

std::string isolate_ltr_runs(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    // Handled line by line, so an isolate never spans a line break.
    out += isolate_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace fw
