/*
 * Tests the Recorder directly against the database: one record call, then the stored audit_log row
 * is read back. They pin down which keys are removed from the old and new states before storing,
 * and what is stored as SQL NULL.
 */
#include <gtest/gtest.h>

#include "audit/recorder.hpp"
#include "support/app_fixture.hpp"

namespace sv::audit {
namespace {

using nlohmann::json;

TEST(Recorder, DropsSecretKeysAtAnyDepthAndKeepsTheRest) {
  apptest::App app;
  auto& db = app.db();
  auto user = db.query_one("INSERT INTO users (phone, created_at) VALUES ('09120000000', 0) RETURNING id")->integer("id");

  // Secrets sit at the top level, in a nested object and in an object inside an array, some under
  // a longer name such as password_hash and one in mixed case. contract_no and zip_code must
  // survive; zip_code shows that ending in "code" is not enough to be dropped.
  const json before = {{"name", "old"},
                       {"password", "p"},
                       {"password_hash", "h"},
                       {"profile", {{"display_name", "x"}, {"refresh_token", "t"}, {"api_secret", "s"}}},
                       {"devices", json::array({{{"label", "a"}, {"code_hash", "c"}, {"otp", "1"}}})},
                       {"code", "123456"},
                       {"Access_Token", "t"},
                       {"contract_no", "12"},
                       {"zip_code", "kept: not a code of ours"}};
  const json after = {{"name", "new"}, {"new_password", "p2"}};
  // No project is given, which must be stored as NULL in project_id.
  Recorder(db).record({std::nullopt, user, "user.update", "user", std::to_string(user), before, after}, 1234);

  auto row = db.query_one("SELECT * FROM audit_log");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->is_null("project_id"));
  EXPECT_EQ(row->integer("at"), 1234);
  EXPECT_EQ(row->integer("actor_id"), user);
  EXPECT_EQ(row->text("action"), "user.update");
  EXPECT_EQ(row->text("entity_type"), "user");
  EXPECT_EQ(json::parse(row->text("old_json")),
            (json{{"name", "old"},
                  {"profile", {{"display_name", "x"}}},
                  {"devices", json::array({{{"label", "a"}}})},
                  {"contract_no", "12"},
                  {"zip_code", "kept: not a code of ours"}}));
  EXPECT_EQ(json::parse(row->text("new_json")), (json{{"name", "new"}}));
}

// A null state must become SQL NULL in old_json, not the JSON text "null". Actor id 0 means nobody
// and is stored as NULL too.
TEST(Recorder, NullValuesStayNull) {
  apptest::App app;
  Recorder(app.db()).record({std::nullopt, 0, "thing.create", "thing", "7", nullptr, json{{"a", 1}}}, 5);
  auto row = app.db().query_one("SELECT * FROM audit_log");
  EXPECT_TRUE(row->is_null("old_json"));
  EXPECT_TRUE(row->is_null("actor_id"));
  EXPECT_EQ(json::parse(row->text("new_json")), (json{{"a", 1}}));
}

}  // namespace
}  // namespace sv::audit
