#pragma once
// A strict JSON reader that builds the same values nlohmann::json::parse does (same
// number kinds, the last of repeated keys wins, a leading byte-order mark skipped, the
// text ended by a NUL byte after the value), about three times faster on request bodies.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sv::http {

// Parses text into out. False when text is not JSON or nests arrays and objects deeper
// than max_depth; out is then unspecified.
bool parse_json(std::string_view text, nlohmann::json& out, int max_depth);

// True when the JSON text escapes a NUL character (\u0000) in a string. Request bodies
// holding one are refused: stored text never holds NUL, on either engine.
bool has_nul_escape(std::string_view text);

// The same reader, a piece at a time, for a caller that takes a large body apart
// without building all of it. Every call answers false once the text proves malformed
// (or too deep), and the text is then refused as a whole.
class JsonReader {
 public:
  JsonReader(std::string_view text, int max_depth);

  bool start();   // the byte-order mark and white space before the value
  bool finish();  // only white space after the value, up to the end or a NUL byte

  // The next byte that means something, 0 at the end.
  unsigned char peek() const { return p_ != end_ ? *p_ : 0; }

  bool value(nlohmann::json& out);  // any value, whole
  bool text(std::string& out);      // a string value, appended to out

  // An object member by member: enter_object() takes the '{' (and, when empty is set,
  // the '}' of an empty object), key() reads a key and its ':', and after each value
  // more_members() takes the ',' (more set) or the closing '}'. Arrays alike.
  bool enter_object(bool& empty);
  bool key(std::string& out);
  bool more_members(bool& more);
  bool enter_array(bool& empty);
  bool more_items(bool& more);

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  int max_depth_;
  int depth_ = 0;  // objects and arrays entered and not yet closed
  std::string scratch_;

  void skip_space();
  bool literal(const char* word, std::size_t n);
  bool value_at(nlohmann::json& out, int depth);
  bool object(nlohmann::json& out, int depth);
  bool array(nlohmann::json& out, int depth);
  int hex4();
  bool string(std::string& s);
  bool number(nlohmann::json& out);
  bool enter(unsigned char open, unsigned char close, bool& empty);
  bool more(unsigned char close, bool& more);
};

}  // namespace sv::http
