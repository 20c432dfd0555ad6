/*
 * Decodes the percent-escapes of request targets into UTF-8 text, or returns none for the whole
 * input. Paths and query components share one decoder and differ only in how "+" is read;
 * parse_query splits the raw text first and decodes each half afterwards.
 */
#include "http/url.hpp"

#include "http/utf8_scan.hpp"

namespace sv::http {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> decode(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // An escape needs two characters after "%": "%4" fails here, while "%41" becomes "A".
      // Decoding is a single pass, so "%2541" yields "%41".
      if (i + 2 >= raw.size()) return std::nullopt;
      int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      c = ' ';
    }
    // Tested after decoding, so it catches both a raw NUL and "%00".
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  // Text that is not UTF-8 could be neither stored nor compared by PostgreSQL: refused here.
  const auto* p = reinterpret_cast<const unsigned char*>(out.data());
  // The check runs on the finished bytes because one letter may span several escapes, as in
  // "%D8%A7".
  const auto* end = p + out.size();
  while (p != end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return std::nullopt;
    p += n;
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_path(std::string_view raw) { return decode(raw, false); }

std::optional<std::string> decode_query_component(std::string_view raw) {
  return decode(raw, true);
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    auto piece = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view{} : raw.substr(amp + 1);
    if (piece.empty()) continue;
    // Only the first "=" separates, so "a=b=c" has the value "b=c". An escaped "%26" or "%3D"
    // stays part of its key or value, since splitting came before decoding.
    auto eq = piece.find('=');
    auto key = decode_query_component(piece.substr(0, eq));
    auto value = decode_query_component(eq == std::string_view::npos ? std::string_view{}
                                                                      : piece.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace sv::http
