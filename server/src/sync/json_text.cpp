/*
 * Serialises a JSON value by walking it recursively and appending to the caller's string, whose
 * earlier contents stay in place. Strings are copied in runs, broken only where a byte needs an
 * escape; floating-point numbers are left to dump().
 */
#include "sync/json_text.hpp"

#include <fmt/format.h>

#include "http/utf8_scan.hpp"

namespace sv::sync {

using nlohmann::json;

// Broken UTF-8 is rare enough to be left to dump() itself, which replaces it.
void append_json_text(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start = out.size();
  const auto* const first = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = first + s.size();
  const auto* run = first;  // start of the bytes not yet copied
  const auto* p = first;
  out += '"';
  while (true) {
    p = http::skip_plain_string(p, end);
    if (p == end) break;
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t n = http::utf8_sequence(p, end);
      if (n == 0) {
        // Cuts off only what this call wrote, opening quote included, before dump() writes the
        // whole string again.
        out.resize(start);
        out += json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
      }
      // A valid sequence needs no escape, so run stays put and its bytes are copied with the run
      // around them.
      p += n;
      continue;
    }
    // Copies the run before the escaped byte. For a"b this appends a, then the escaped quote; run
    // moves to b, which the append after the loop copies.
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out += '"';
}

void append_json_value(std::string& out, const json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_text(out, key);
        out += ':';
        append_json_value(out, item);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.get_ref<const json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, item);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      append_json_text(out, v.get_ref<const std::string&>());
      break;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case json::value_t::null:
      out += "null";
      break;
    case json::value_t::number_integer:
      out += fmt::format_int(v.get<std::int64_t>()).c_str();
      break;
    case json::value_t::number_unsigned:
      // Unsigned values have their own case because those above the int64 maximum would come out
      // negative if read as signed.
      out += fmt::format_int(v.get<std::uint64_t>()).c_str();
      break;
    default:  // doubles, and what parsed JSON never holds
      // NaN and infinities, which JSON cannot express, come out of dump() as null.
      out += v.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

}  // namespace sv::sync
