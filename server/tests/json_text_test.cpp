// The fast JSON reader and writer against nlohmann's own parse() and dump(): the same
// verdict and the same value (number kinds included) for every input, the same bytes
// for every value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "http/json_parse.hpp"
#include "sync/json_text.hpp"

namespace sv {
namespace {

using nlohmann::json;

// Equal values of equal kinds all the way down (json's == takes 1 and 1u for equal).
bool same(const json& a, const json& b) {
  // Past this check b has a's type, so the size, get and element access below suit both sides.
  // Since unsigned, signed and float are separate types, 1 against 1.0 already fails here.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Sizes are equal by now, so testing i against its end covers j too. The default json object
      // keeps its keys sorted, so walking in step pairs the same keys whatever order the text had
      // them in.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same(*i, *j)) return false;
      return true;
    }
    case json::value_t::array:
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    case json::value_t::number_float: {
      const double x = a.get<double>(), y = b.get<double>();
      // Compares bits, not values: -0.0 == 0.0 holds in C++, and a reader that dropped the sign
      // would otherwise pass.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

// Parses text both ways and reports where they part.
::testing::AssertionResult parses_alike(const std::string& text) {
  // With exceptions off, a syntax error comes back as a discarded value instead of being thrown.
  json expected = json::parse(text, nullptr, false);
  json got;
  // The nesting limit of 1000 is far above anything passed in here, so it cannot cause a
  // difference in verdict; the limit has its own test below.
  const bool ok = http::parse_json(text, got, 1000);
  // ok must equal "the library accepted it". When both refuse, got is left unexamined and the text
  // counts as agreement.
  if (ok != !expected.is_discarded())
    return ::testing::AssertionFailure() << "verdict " << ok << " for " << ::testing::PrintToString(text);
  if (ok && !same(got, expected))
    return ::testing::AssertionFailure() << got.dump() << " != " << expected.dump() << " for "
                                         << ::testing::PrintToString(text);
  return ::testing::AssertionSuccess();
}

TEST(JsonParse, AgreesWithTheLibraryOnEdgeCases) {
  using namespace std::string_literals;
  // The s suffix on the NUL cases keeps the whole literal: without it "{}\0tail" would end at the
  // NUL and test plain "{}". Among the numbers, 18446744073709551615 is the largest 64-bit
  // unsigned value and one more has to become a double, a change of kind that same() sees.
  const std::string cases[] = {
      // numbers and their kinds
      "0",
      "-0",
      "7",
      "-7",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-0.0",
      "1e2",
      "1E+2",
      "1e-2",
      "2.5e-400",
      "1e400",
      "-1e400",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "1e+",
      "0x10",
      "1.0e0",
      // literals and white space
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "True",
      " \t\r\n{} \n",
      "\f{}",
      "{}\v",
      // strings: escapes, surrogates, control characters, UTF-8
      R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u0041\u00e9\u06F0\uFFFF")",
      R"("\u0000x")",
      R"("\ud83d\ude00")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\ude00")",
      R"("\u12")",
      R"("\u12G4")",
      R"("\x")",
      "\"tab\there\"",
      "\"\x7f\"",
      "\"\x1f\"",
      "\"کارگر شمارهٔ ۱\"",
      "\"\xc3\xa9\"",
      "\"\xc0\x80\"",
      "\"\xc1\xbf\"",
      "\"\xe0\x80\x80\"",
      "\"\xe0\xa0\x80\"",
      "\"\xed\x9f\xbf\"",
      "\"\xed\xa0\x80\"",
      "\"\xef\xbf\xbf\"",
      "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf0\x90\x80\x80\"",
      "\"\xf4\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\x80\"",
      "\"\xe2\x82\"",
      "\"\xe2\x82",
      "\"abc",
      // structure
      "{}",
      "[]",
      "[1,2,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{a:1}",
      "{\"a\":1 \"b\":2}",
      "[1 2]",
      R"({"b":1,"a":2,"b":3})",
      R"({"a":{"x":[1,{"y":null}]},"a":[]})",
      R"([[[]],{},[{}]])",
      "{} {}",
      "[] x",
      "/* c */ {}",
      "{} // c",
      // byte-order mark and NUL bytes
      "\xef\xbb\xbf{}",
      "\xef\xbb{}",
      "\xef{}",
      " \xef\xbb\xbf{}",
      "\xef\xbb\xbf\xef\xbb\xbf{}",
      "{}\0tail"s,
      "{} \0{"s,
      "\0{}"s,
      "[1\0]"s,
      "\"a\0\""s,
      "1\0"s,
      "",
      " ",
  };
  // EXPECT rather than ASSERT, so one failing case does not hide those after it.
  for (const auto& text : cases) EXPECT_TRUE(parses_alike(text));
}

TEST(JsonParse, NestingBeyondTheLimitIsRefused) {
  // nested(3) gives "[[[]]]": the depth is the number of brackets open at once.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  json out;
  EXPECT_TRUE(http::parse_json(nested(64), out, 64));
  EXPECT_FALSE(http::parse_json(nested(65), out, 64));
  // Objects count towards the depth as arrays do: array, object, array makes 3, and the extra
  // array on the next line makes 4.
  EXPECT_TRUE(http::parse_json("[{\"a\":[]}]", out, 3));
  EXPECT_FALSE(http::parse_json("[{\"a\":[[]]}]", out, 3));
  // Unclosed, so invalid at any limit; what matters is that the call returns, since recursing once
  // per bracket could exhaust the stack.
  EXPECT_FALSE(http::parse_json(std::string(100000, '['), out, 64));
}

// Random documents, then random damage to them: whatever the bytes, both readers agree.
TEST(JsonParse, AgreesWithTheLibraryOnDamagedDocuments) {
  // A fixed seed gives the same sequence on each run, so a failing document can be reproduced.
  std::mt19937 rng(20261221);
  // Yields 0 to n - 1; n must be above zero, as it is the divisor.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string pieces[] = {"\"",
                                "\\",
                                "\\u",
                                "d83d",
                                "{",
                                "}",
                                "[",
                                "]",
                                ":",
                                ",",
                                "-",
                                "0",
                                "9",
                                ".",
                                "e",
                                "+",
                                " ",
                                "\n",
                                "\x01",
                                "\x7f",
                                "\xc3",
                                "\xa9",
                                "\xe2\x82\xac",
                                "\xed\xa0\x80",
                                "\xf0\x9f\x98\x80",
                                "\xff",
                                std::string(1, '\0'),
                                "true",
                                "null",
                                "1e999"};
  // A std::function because the lambda calls itself by name; the explicit json return type lets
  // the branches return null, bool, numbers and strings.
  std::function<json(int)> make = [&](int depth) -> json {
    // Beyond depth 4 the pick stays within the scalar cases 0 to 4, which ends the recursion.
    // Above that, 5 makes an array, and 6 and 7 both fall to the object.
    switch (depth > 4 ? pick(5) : pick(8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        // Covers -2147483648 to 2147483647. The cast comes first so that the subtraction is
        // signed.
        return static_cast<std::int64_t>(rng()) - (1ll << 31);
      case 3:
        // Dividing by 977 mostly leaves fractions with a long run of digits, so the reader has to
        // round exactly to get the same bits back.
        return static_cast<double>(rng()) / 977.0;
      case 4:
        return std::string("کار \"x\"\n\t") + std::to_string(pick(100));
      case 5: {
        json a = json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Up to four members share six possible keys, so a repeated key overwrites and the object
        // may end up smaller.
        for (int i = pick(5); i > 0; --i) o["k" + std::to_string(pick(6))] = make(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text = make(0).dump();
    ASSERT_TRUE(parses_alike(text));
    for (int hit = 1 + pick(3); hit > 0; --hit) {
      // The position may equal the size, which insert, erase and replace all accept as the end. It
      // counts bytes, so damage can land inside an escape or a UTF-8 sequence.
      const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1));
      const std::string& piece = pieces[pick(static_cast<int>(std::size(pieces)))];
      switch (pick(3)) {
        case 0:
          text.insert(at, piece);
          break;
        case 1:
          text.erase(at, 1 + pick(3));
          break;
        default:
          // Overwrites as many bytes as the piece has, fewer near the end: "null" at position 4 of
          // a 5-byte text replaces one byte and leaves 8.
          text.replace(at, piece.size(), piece);
      }
    }
    ASSERT_TRUE(parses_alike(text));
  }
}

TEST(JsonText, WritesWhatDumpWrites) {
  std::mt19937 rng(1105);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Texts from bytes of every kind: controls, quotes, Persian, broken and cut sequences.
  const std::string bytes[] = {
      "a",    " ",       "\"", "\\", "/", "\b", "\f",   "\n",   "\r",       "\t",           std::string(1, '\0'),
      "\x1f", "\x7f",    "ک",  "ۀ",  "€", "😀",  "\xc3", "\xa9", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80",
      "\xff", "\xc0\x80"};
  // Joins up to 11 pieces, so neighbours can combine: "\xc3" followed by "\xa9" is a valid
  // character, while either alone is broken.
  auto text = [&] {
    std::string s;
    for (int i = pick(12); i > 0; --i) s += bytes[pick(static_cast<int>(std::size(bytes)))];
    return s;
  };
  std::function<json(int)> make = [&](int depth) -> json {
    switch (depth > 3 ? pick(7) : pick(9)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2:
        // Zero or negative, down to about -1.76e13, well inside 64 bits.
        return -static_cast<std::int64_t>(rng()) * 4099;
      case 3:
        return static_cast<std::uint64_t>(rng()) << 30;
      case 4:
        // Either eighths, which are exact in binary, or one of 0.0, 1e300 and 2e300 for the
        // exponent form.
        return pick(2) ? static_cast<double>(rng()) / 8.0 : 1e300 * pick(3);
      case 5:
      case 6:
        return text();
      case 7: {
        json a = json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Keys come from text() too, so they can be empty or hold broken UTF-8 and need the same
        // escaping as values.
        for (int i = pick(5); i > 0; --i) o[text()] = make(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 4000; ++round) {
    const json v = make(0);
    // Starting from a non-empty string shows that the writer appends and leaves what was there.
    std::string out = "prefix";
    sync::append_json_value(out, v);
    // Compact output with non-ASCII left as UTF-8; the replace handler puts U+FFFD for invalid
    // bytes, where the default would throw.
    ASSERT_EQ(out, "prefix" + v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  // Calls the string writer directly; its output includes the quotes, so the empty string must
  // give a bare pair of them.
  for (const auto& s : {std::string("\x01\x02 \x1e"), std::string("a\xff"), std::string()}) {
    std::string out;
    sync::append_json_text(out, s);
    EXPECT_EQ(out, json(s).dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace sv
