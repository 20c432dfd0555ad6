// The push body as text: what any JSON object reader would make of it decides the
// answer, however the server takes it apart.
#include <gtest/gtest.h>

#include "sync/store.hpp"
#include "sync_fixture.hpp"

namespace sv::sync {
namespace {

using synctest::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;
using synctest::uuid;

// The refusals in the order they apply: text that does not parse, then a top level that is not an
// object, then a missing or misshapen list. An array holding a good object parses, so it gets the
// second.
constexpr const char* kNotJson = "بدنهٔ درخواست JSON معتبر نیست";
constexpr const char* kNotObject = "بدنهٔ درخواست باید یک شیء JSON باشد";
constexpr const char* kNoChanges = "فهرست «changes» لازم است";

class PushBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = app.sign_in("09121111111");
    project = app.create_project(owner);
  }
  // Sends the text byte for byte; going through a JSON value would make the malformed bodies
  // impossible to write.
  Reply send(const std::string& body) {
    return app.raw("POST", "/api/v1/projects/" + project + "/sync/push", body,
                   {{"authorization", "Bearer " + owner.token}, {"content-type", "application/json"}});
  }
  // Pastes its arguments in without escaping, so they must hold no quotes or backslashes.
  static std::string person(const std::string& id, const std::string& name) {
    return R"({"entity":"attendance","id":")" + id + R"(","fields":{"worker_name":")" + name +
           R"(","occurred_on":"2026-12-21"}})";
  }
  std::string stored_name(const std::string& id) {
    auto r = get_record(app.db(), std::stoll(project), "attendance", id);
    return r ? r->data.value("worker_name", "") : "<none>";
  }

  SyncApp app;
  Tokens owner;
  std::string project;
};

TEST_F(PushBodyTest, MalformedOrMisshapenBodiesAreRefusedWhole) {
  // nested(2) is "[[]]". Both deep bodies below reach 65 levels: one object and 64 arrays, or four
  // levels down to the fields object and 61 arrays.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::pair<std::string, const char*> cases[] = {
      {"", kNotJson},
      {"{\"changes\":[]", kNotJson},
      {"{\"changes\":[" + person(uuid(1), "a") + ",]}", kNotJson},
      {"{\"changes\":[" + person(uuid(1), "a") + "]} x", kNotJson},
      {"{\"changes\":[{\"entity\":\"attendance\" \"id\":\"x\"}]}", kNotJson},
      {"{\"changes\":[],}", kNotJson},
      {"{\"changes\":[1e999]}", kNotJson},
      {"{\"changes\":[\"\xff\"]}", kNotJson},
      // 64 levels are the most a body may nest, wherever they are
      {"{\"x\":" + nested(64) + ",\"changes\":[]}", kNotJson},
      {"{\"changes\":[{\"entity\":\"work_log\",\"fields\":{\"d\":" + nested(61) + "}}]}", kNotJson},
      {"[{\"changes\":[]}]", kNotObject},
      {"\"{}\"", kNotObject},
      {"{}", kNoChanges},
      {"{\"changes\":{}}", kNoChanges},
      {"{\"other\":{\"changes\":[]}}", kNoChanges},
      // of repeated keys the last counts
      {"{\"changes\":[" + person(uuid(1), "a") + "],\"changes\":\"x\"}", kNoChanges},
  };
  for (const auto& [body, detail] : cases) {
    SCOPED_TRACE(body.substr(0, 60));
    Reply r = send(body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), detail);
  }
  // Some of the bodies held a complete change before the fault, so this shows that nothing is
  // stored until the whole body has been read.
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM synced_records")->integer("n"), 0);
}

TEST_F(PushBodyTest, EveryWellFormedShapeIsRead) {
  // With the four levels around it this makes exactly 64, and so do the object and 63 arrays under
  // "x": the deepest that is still accepted.
  const std::string deep(60, '[');
  // Starts with a byte order mark and ends with a zero byte and more text, neither of which may
  // matter. The zero is added as a std::string because a plain literal would be cut off at it.
  const std::string body =
      "\xef\xbb\xbf {\"x\":" + std::string(63, '[') + std::string(63, ']') +
      ",\"changes\":\"not yet\",\"changes\" : [ " +
      // repeated keys inside a change: the last of each counts
      R"({"entity":"work_log","entity":"attendance","id":"zz","id":")" + uuid(1) +
      R"(","op":"delete","op":"upsert","client_rev":-5,"client_rev":4,"fields":[1],"fields":{"worker_name":"\u0628\u0646\u0627 ","occurred_on":"2026-12-21"}},)" +
      // entries that are not objects, and texts that are numbers
      R"(7, null, [], {"entity":-3,"id":18446744073709551615},)" + R"({"entity":"material_movement","id":")" + uuid(2) +
      R"(","fields":{"direction":"in","qty":1,"d":)" + deep + std::string(60, ']') + R"(}}, {"entity":"attendance","id":")" + uuid(3) +
      R"(","op":7} ]})" + std::string(1, '\0') + "tail";
  Reply r = send(body);
  ASSERT_EQ(r.status, 200) << r.detail();
  // Seven entries give five results: 7, null and [] all lack an entity and an id, so they share
  // one. Numbers turn into their text, up to the largest unsigned 64-bit value. The
  // material_movement entry has no op and is taken as an upsert.
  const json expected = json::parse(R"([
    {"entity":"attendance","id":")" +
                                    uuid(1) + R"(","status":"created","rev":1},
    {"entity":"","id":"","status":"invalid","rev":0,"message":"تغییر نامعتبر است"},
    {"entity":"-3","id":"18446744073709551615","status":"unknown_entity","rev":0,"message":"موجودیت ناشناخته"},
    {"entity":"material_movement","id":")" +
                                    uuid(2) + R"(","status":"created","rev":2},
    {"entity":"attendance","id":")" +
                                    uuid(3) + R"(","status":"invalid","rev":0,"message":"عملیات این تغییر نامعتبر است"}
  ])");
  EXPECT_EQ(r.body["results"], expected);
  // The escapes are decoded and the space at the end is trimmed.
  EXPECT_EQ(stored_name(uuid(1)), "بنا");
  auto row = get_record(app.db(), std::stoll(project), "attendance", uuid(1));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->client_rev, 4);
}

}  // namespace
}  // namespace sv::sync
