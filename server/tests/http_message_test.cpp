/*
 * Checks how request bodies, headers, query strings and paths become values and how answers are
 * built, calling the functions directly with no socket involved. A refused body or field surfaces
 * as an ApiError, which detail_of turns into its text so that a table can compare exact messages.
 * The URL functions report bad input in another way, with an empty optional.
 */
#include <gtest/gtest.h>

#include "http/message.hpp"
#include "http/url.hpp"

namespace sv::http {
namespace {

Request with_body(std::string body) {
  Request r;
  r.body = std::move(body);
  return r;
}

// Gives the detail of an ApiError thrown by fn, or the marker text when fn returns normally. Any
// other exception type passes through and fails the calling test.
std::string detail_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 400);
    return e.detail;
  }
  return "<no error>";
}

TEST(JsonBody, RefusesWhatIsNotAJsonObject) {
  const std::string not_json = "بدنهٔ درخواست JSON معتبر نیست";
  const std::string not_object = "بدنهٔ درخواست باید یک شیء JSON باشد";
  const std::pair<std::string, std::string> cases[] = {
      {"", not_json},
      {"{", not_json},
      {"{\"a\":1,}", not_json},
      {"phone=1", not_json},
      {"\"\xff\"", not_json},                     // broken UTF-8
      {std::string(100000, '['), not_json},       // nesting far beyond any real body
      {"[1,2]", not_object},
      {"\"text\"", not_object},
      {"null", not_object},
  };
  for (const auto& [body, expected] : cases) {
    // The trace is cut to 20 bytes because one case is 100000 brackets long.
    SCOPED_TRACE(body.substr(0, 20));
    EXPECT_EQ(detail_of([&] { json_object_body(with_body(body)); }), expected);
  }
  // Brackets inside a string are not nesting: "]]]" is simply element 1 of the inner array.
  EXPECT_EQ(json_object_body(with_body(R"({"a":{"b":[1,"]]]"]}})"))["a"]["b"][1], "]]]");
}

TEST(JsonBody, FieldReaders) {
  // A key holding null reads as absent for optional_string and as missing for required_string;
  // only has_key tells it from a key that is not there.
  auto obj = json_object_body(with_body(R"({"phone":"09120000000","n":5,"none":null,"name":"علی"})"));
  EXPECT_EQ(required_string(obj, "phone"), "09120000000");
  EXPECT_EQ(optional_string(obj, "name"), "علی");
  EXPECT_EQ(optional_string(obj, "none"), std::nullopt);
  EXPECT_EQ(optional_string(obj, "absent"), std::nullopt);
  EXPECT_TRUE(has_key(obj, "none"));
  EXPECT_FALSE(has_key(obj, "absent"));

  EXPECT_EQ(detail_of([&] { required_string(obj, "code"); }), "فیلد «code» لازم است");
  EXPECT_EQ(detail_of([&] { required_string(obj, "none"); }), "فیلد «none» لازم است");
  EXPECT_EQ(detail_of([&] { required_string(obj, "n"); }), "فیلد «n» باید متن باشد");
  EXPECT_EQ(detail_of([&] { optional_string(obj, "n"); }), "فیلد «n» باید متن باشد");
}

TEST(JsonAnswer, ErrorEnvelopeAndBrokenText) {
  Response r = error(403, "دسترسی ندارید");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(nlohmann::json::parse(r.body)["detail"], "دسترسی ندارید");
  // Text taken from a URL may be broken UTF-8; the answer still goes out.
  EXPECT_NO_THROW(json({{"id", std::string("a\xff")}}));
}

TEST(RequestAccessors, HeadersQueryAndParams) {
  Request r;
  r.headers = {{"authorization", "Bearer x"}};
  r.query = {{"tag", "a"}, {"page", "2"}, {"tag", "b"}};
  r.params = {{"projectId", "7"}};
  EXPECT_EQ(r.header("Authorization"), "Bearer x");
  EXPECT_EQ(r.header("x-none"), std::nullopt);
  EXPECT_EQ(r.query_value("tag"), "a");
  EXPECT_EQ(r.query_values("tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.query_value("none"), std::nullopt);
  EXPECT_EQ(r.param("projectId"), "7");
  EXPECT_EQ(r.param("other"), "");

  Response res;
  // The second call replaces the first although the case of the name differs, so one entry with
  // "9" remains.
  res.set_header("Retry-After", "5").set_header("retry-after", "9");
  ASSERT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.headers[0].second, "9");
}

TEST(UrlDecoding, Paths) {
  // A plus sign stays a plus in a path, while parse_query below turns it into a space.
  EXPECT_EQ(decode_path("/api/v1/x%20y+z"), "/api/v1/x y+z");
  EXPECT_EQ(decode_path("/%D8%A7%d9%84"), "/ال");
  EXPECT_EQ(decode_path("/a%2Fb"), "/a/b");
  // Broken UTF-8 (a stray byte, a cut sequence, an overlong form, raw or escaped) is refused too.
  for (const char* bad : {"/a%00b", "/a%", "/a%4", "/a%zz", "/a%4g", "/a%FF", "/a%D8", "/a%C0%AF", "/a\xff"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decode_path(bad), std::nullopt);
  }
}

TEST(UrlDecoding, Query) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Empty pieces between ampersands are dropped, a name without "=" gets an empty value, and an
  // escaped name equals its plain form: ids%5B%5D is ids[].
  EXPECT_EQ(parse_query("a=1&b=x+y%21&&flag&ids%5B%5D=1&ids[]=2&e="),
            (Pairs{{"a", "1"}, {"b", "x y!"}, {"flag", ""}, {"ids[]", "1"}, {"ids[]", "2"}, {"e", ""}}));
  // Only the first "=" splits name from value.
  EXPECT_EQ(parse_query("q=a=b"), (Pairs{{"q", "a=b"}}));
  EXPECT_EQ(parse_query(""), Pairs{});
  EXPECT_EQ(parse_query("a=%zz"), std::nullopt);
  EXPECT_EQ(parse_query("a=%00"), std::nullopt);
  EXPECT_EQ(parse_query("a=%D8%A7%FF"), std::nullopt);
}

}  // namespace
}  // namespace sv::http
