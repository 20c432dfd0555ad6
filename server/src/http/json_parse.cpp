/*
 * Reads JSON by recursive descent over a byte range, whole through parse_json or piece by piece
 * through JsonReader. Both ways move the same cursor p_ and obey the same depth limit: depth_
 * counts the containers the caller has entered, and value() counts its own nesting on top of it. A
 * reader is used as start(), then values or enter, key and more calls, then finish(). A false
 * answer leaves the cursor where reading stopped, so the reader cannot go on from there.
 */
#include "http/json_parse.hpp"
#include "http/utf8_scan.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sv::http {

using nlohmann::json;

namespace {

bool digit(const unsigned char* p, const unsigned char* end) { return p != end && *p >= '0' && *p <= '9'; }

void put_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp <= 0x7FF) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0xFFFF) {
    // U+20AC takes this branch and becomes the bytes E2 82 AC.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

bool has_nul_escape(std::string_view text) {
  for (std::size_t at = text.find("u0000"); at != std::string_view::npos; at = text.find("u0000", at + 5)) {
    std::size_t slashes = 0;
    while (slashes < at && text[at - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 1) return true;  // an odd run: the last backslash escapes this u
  }
  return false;
}

// The reader keeps pointers into text and copies nothing, so the text must outlive it.
JsonReader::JsonReader(std::string_view text, int max_depth)
    : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), max_depth_(max_depth) {}

bool JsonReader::start() {
  if (p_ != end_ && *p_ == 0xEF) {
    // No JSON value begins with 0xEF, so an incomplete mark is refused at once.
    if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return false;
    p_ += 3;
  }
  skip_space();
  return true;
}

bool JsonReader::finish() {
  skip_space();
  // A NUL byte ends the text as its end does.
  return depth_ == 0 && (p_ == end_ || *p_ == 0);
}

bool JsonReader::value(json& out) {
  // depth_ itself is not changed: nesting inside the value is passed down as an argument and ends
  // with the call.
  if (!value_at(out, depth_)) return false;
  skip_space();
  return true;
}

bool JsonReader::text(std::string& out) {
  // string() steps over the opening quote without looking, so it is checked here first.
  if (peek() != '"' || !string(out)) return false;
  skip_space();
  return true;
}

bool JsonReader::enter(unsigned char open, unsigned char close, bool& empty) {
  // With max_depth 2, [[1]] is read and [[[1]]] is refused.
  if (peek() != open || depth_ + 1 > max_depth_) return false;
  ++p_;
  ++depth_;
  skip_space();
  empty = peek() == close;
  // An empty container is closed right here, so the caller must not call more_members() or
  // more_items() for it.
  if (empty) {
    ++p_;
    --depth_;
    skip_space();
  }
  return true;
}

bool JsonReader::more(unsigned char close, bool& more) {
  if (p_ == end_ || (*p_ != ',' && *p_ != close)) return false;
  // A comma promises another item: after "[1," a closing bracket makes the next value() fail, so
  // trailing commas are refused.
  more = *p_ == ',';
  ++p_;
  if (!more) --depth_;
  skip_space();
  return true;
}

bool JsonReader::enter_object(bool& empty) { return enter('{', '}', empty); }
// The parameter hides the method of the same name, hence this->.
bool JsonReader::more_members(bool& more) { return this->more('}', more); }
bool JsonReader::enter_array(bool& empty) { return enter('[', ']', empty); }
bool JsonReader::more_items(bool& more) { return this->more(']', more); }

bool JsonReader::key(std::string& out) {
  // string() appends, so a caller reusing out for several keys must clear it between them.
  if (peek() != '"' || !string(out)) return false;
  skip_space();
  if (peek() != ':') return false;
  ++p_;
  skip_space();
  return true;
}

void JsonReader::skip_space() {
  while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

bool JsonReader::literal(const char* word, std::size_t n) {
  // The length is compared first so memcmp stays inside the text. What follows the word is not
  // checked here; "truex" fails at the caller's next delimiter or in finish().
  if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
  p_ += n;
  return true;
}

// A value at p_ (white space skipped), inside depth open objects and arrays.
bool JsonReader::value_at(json& out, int depth) {
  if (p_ == end_) return false;
  switch (*p_) {
    case '{':
      return object(out, depth + 1);
    case '[':
      return array(out, depth + 1);
    case '"': {
      std::string s;
      if (!string(s)) return false;
      out = std::move(s);
      return true;
    }
    case 't':
      if (!literal("true", 4)) return false;
      out = true;
      return true;
    case 'f':
      if (!literal("false", 5)) return false;
      out = false;
      return true;
    case 'n':
      if (!literal("null", 4)) return false;
      out = nullptr;
      return true;
    default:
      // Any other byte lands here, and number() refuses it unless it is a minus sign or a digit.
      return number(out);
  }
}

bool JsonReader::object(json& out, int depth) {
  // Checked before going deeper, which bounds the recursion and so the stack that nested input can
  // use.
  if (depth > max_depth_) return false;
  ++p_;
  out = json::object();
  auto& members = *out.get_ptr<json::object_t*>();
  skip_space();
  if (p_ != end_ && *p_ == '}') {
    ++p_;
    return true;
  }
  std::string key;
  while (true) {
    if (p_ == end_ || *p_ != '"') return false;
    // try_emplace moves the key out only when it inserts, so a repeated key is still in place and
    // string() would append to it.
    key.clear();
    if (!string(key)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_space();
    // A repeated key keeps its place and takes the later value.
    auto slot = members.try_emplace(std::move(key)).first;
    if (!value_at(slot->second, depth)) return false;
    skip_space();
    if (p_ == end_) return false;
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    if (*p_ != ',') return false;
    ++p_;
    skip_space();
  }
}

bool JsonReader::array(json& out, int depth) {
  if (depth > max_depth_) return false;
  ++p_;
  out = json::array();
  auto& items = *out.get_ptr<json::array_t*>();
  skip_space();
  if (p_ != end_ && *p_ == ']') {
    ++p_;
    return true;
  }
  while (true) {
    // The value is built in its final place. The reference stays valid because the recursion fills
    // only this element and never grows items.
    items.emplace_back();
    if (!value_at(items.back(), depth)) return false;
    skip_space();
    if (p_ == end_) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    if (*p_ != ',') return false;
    ++p_;
    skip_space();
  }
}

// Reads four hex digits and steps over them, or answers -1 and leaves p_ alone; "00e9" gives 233.
int JsonReader::hex4() {
  if (end_ - p_ < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = p_[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  p_ += 4;
  return v;
}

// A string at p_ (its opening quote) appended to s.
bool JsonReader::string(std::string& s) {
  ++p_;
  const unsigned char* run = p_;  // start of the bytes not yet copied
  while (true) {
    p_ = skip_plain_string(p_, end_);
    if (p_ == end_) return false;
    const unsigned char c = *p_;
    if (c == '"') {
      s.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      ++p_;
      return true;
    }
    // A valid multi-byte sequence is only stepped over; it stays in the current run and is copied
    // with it.
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p_, end_);
      if (n == 0) return false;
      p_ += n;
      continue;
    }
    if (c != '\\') return false;  // a control character
    // The bytes before the backslash are copied now, ahead of the decoded character; run restarts
    // after the escape.
    s.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
    if (++p_ == end_) return false;
    switch (*p_++) {
      case '"':
        s += '"';
        break;
      case '\\':
        s += '\\';
        break;
      case '/':
        s += '/';
        break;
      case 'b':
        s += '\b';
        break;
      case 'f':
        s += '\f';
        break;
      case 'n':
        s += '\n';
        break;
      case 'r':
        s += '\r';
        break;
      case 't':
        s += '\t';
        break;
      case 'u': {
        const int first = hex4();
        if (first < 0) return false;
        std::uint32_t cp = static_cast<std::uint32_t>(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          const int second = hex4();
          // The lower bound also catches the -1 of a malformed escape.
          if (second < 0xDC00 || second > 0xDFFF) return false;
          cp = 0x10000 + ((static_cast<std::uint32_t>(first) - 0xD800) << 10) +
               (static_cast<std::uint32_t>(second) - 0xDC00);
        } else if (first >= 0xDC00 && first <= 0xDFFF) {
          // A low surrogate on its own is no character and has no UTF-8 form.
          return false;
        }
        put_utf8(s, cp);
        break;
      }
      default:
        return false;
    }
    run = p_;
  }
}

bool JsonReader::number(json& out) {
  const unsigned char* start = p_;
  bool whole = true;
  if (*p_ == '-') ++p_;
  if (!digit(p_, end_)) return false;
  // A leading zero ends the whole part, so "012" is read as 0 and the leftover 12 makes the caller
  // fail.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (digit(p_, end_)) ++p_;
  }
  if (p_ != end_ && *p_ == '.') {
    whole = false;
    ++p_;
    if (!digit(p_, end_)) return false;
    while (digit(p_, end_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    whole = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (!digit(p_, end_)) return false;
    while (digit(p_, end_)) ++p_;
  }
  const char* first = reinterpret_cast<const char*>(start);
  const char* last = reinterpret_cast<const char*>(p_);
  // Whole numbers that fit are integers (signed when negative); the rest are doubles.
  if (whole) {
    if (*start == '-') {
      std::int64_t v = 0;
      // A number out of range leaves ec set and falls through to the double below.
      auto [ptr, ec] = std::from_chars(first, last, v);
      if (ec == std::errc{} && ptr == last) {
        out = v;
        return true;
      }
    } else {
      // 18446744073709551615 still fits here; one more becomes a double.
      std::uint64_t v = 0;
      auto [ptr, ec] = std::from_chars(first, last, v);
      if (ec == std::errc{} && ptr == last) {
        out = v;
        return true;
      }
    }
  }
  // strtod in the C locale, on a terminated copy: what the library reads numbers with.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminating NUL, which the text does not have after a number. The member
  // buffer is reused from one number to the next.
  scratch_.assign(first, last);
  const double d = strtod_l(scratch_.c_str(), nullptr, c_locale);
  // 1e999 overflows to infinity and is refused; 1e-999 underflows to 0 and is accepted.
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

bool parse_json(std::string_view text, json& out, int max_depth) {
  JsonReader r(text, max_depth);
  // The order matters, and finish() is what refuses text left over after a complete value, as in
  // "1 2".
  return r.start() && r.value(out) && r.finish();
}

}  // namespace sv::http
