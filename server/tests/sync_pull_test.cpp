/*
 * Checks what a device gets back when it pulls: paging, row shape, filtering by entity and role,
 * and refusal of bad parameters. Records are put in by push or directly through the store
 * functions, and both must show up in the same stream. Each accepted write takes the next stamp of
 * a counter, and a pull returns the rows stamped after its since value. walk follows the cursors
 * page by page, so a test can compare the whole stream with what was written.
 */
#include <gtest/gtest.h>

#include <regex>

#include "sync/store.hpp"
#include "sync_fixture.hpp"

namespace sv::sync {
namespace {

using synctest::attendance;
using synctest::change;
using synctest::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;
using synctest::uuid;

// Each test gets its own app with nothing synced yet, which is why the tests can name exact
// stamps: the first write takes 1, the second 2.
class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = app.sign_in("09121111111");
    hse = app.sign_in("09124444444");
    project = app.create_project(owner);
    // The HTTP helpers take the project id as text, the store functions as a number.
    pid = std::stoll(project);
    app.add_member(project, hse, "hse_officer");  // no warehouse, no finance
  }
  // Every row of every page from since on, with the answers' cursors.
  struct Walk {
    std::vector<json> rows;  // with "entity" added
    std::vector<std::int64_t> cursors;
    std::vector<bool> more;
  };
  // Asks for pages as a device would, feeding each cursor into the next since, until has_more is
  // false. Seven rows at limit 3 come as pages of 3, 3 and 1.
  Walk walk(const Tokens& t, std::int64_t since, int limit, const std::string& entities = {}) {
    Walk w;
    // The bound ends the loop even if the server were to answer has_more without end.
    for (int page = 0; page < 100; ++page) {
      Reply r = app.pull(project, t, since, entities, limit);
      EXPECT_EQ(r.status, 200) << r.detail();
      EXPECT_TRUE(r.body["has_more"].is_boolean());
      // A page groups its rows by entity, so across entities the collected rows are not in stamp
      // order. The name is only the key of the group, and is copied into the row so that it
      // survives the flattening.
      for (auto& [entity, list] : r.body["changes"].items())
        for (json row : list) {
          row["entity"] = entity;
          w.rows.push_back(row);
        }
      w.cursors.push_back(r.body["cursor"]);
      w.more.push_back(r.body["has_more"]);
      if (r.body["has_more"] != true) break;
      since = r.body["cursor"];
    }
    return w;
  }

  SyncApp app;
  Tokens owner, hse;
  std::string project;
  std::int64_t pid = 0;
};

TEST_F(PullTest, PagesFollowTheCounterAcrossEntities) {
  json changes = json::array();
  for (int i = 0; i < 5; ++i) changes.push_back(attendance(uuid(i), "کارگر"));
  changes.push_back(change("material_movement", uuid(10), {{"item_name", "سیمان"}, {"qty", 40}}));
  changes.push_back(change("work_log", uuid(11), {{"description", "آرماتوربندی"}, {"occurred_on", "2026-12-21"}}));
  ASSERT_EQ(app.push(project, owner, changes).status, 200);

  // The push above made seven writes with stamps 1 to 7, so the pages end at 3, 6 and 7 and only
  // the last says there is no more.
  Walk w = walk(owner, 0, 3);
  EXPECT_EQ(w.cursors.size(), 3u);
  EXPECT_EQ(w.more, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(w.rows.size(), 7u);
  std::set<std::string> ids;
  std::int64_t last = 0;
  for (const auto& row : w.rows) ids.insert(row["id"].get<std::string>());
  // Seven different ids in seven rows: no row was repeated or lost at a page boundary.
  EXPECT_EQ(ids.size(), 7u);
  // Each page's cursor is its last row's stamp; pages never go backwards.
  for (std::size_t i = 0; i < w.cursors.size(); ++i) {
    EXPECT_GT(w.cursors[i], last);
    last = w.cursors[i];
  }
  EXPECT_EQ(last, 7);

  // Nothing new: an empty page that keeps the cursor, even one past the counter.
  Reply idle = app.pull(project, owner, last);
  EXPECT_EQ(idle.body, (json{{"changes", json::object()}, {"cursor", last}, {"has_more", false}}));
  EXPECT_EQ(app.pull(project, owner, 1000).body["cursor"], 1000);

  // Rows changed later come again, once, in the order of their changes.
  app.push(project, owner,
           {change("attendance", uuid(3), {{"hours", 1}}, 2), change("attendance", uuid(0), {{"hours", 2}}, 2)});
  // The two updates took stamps 8 and 9. uuid(3) was changed first and comes first, although
  // uuid(0) is the lower id and was created earlier.
  Walk again = walk(owner, last, 500);
  ASSERT_EQ(again.rows.size(), 2u);
  EXPECT_EQ(again.rows[0]["id"], uuid(3));
  EXPECT_EQ(again.rows[1]["id"], uuid(0));
  EXPECT_EQ(again.cursors, (std::vector<std::int64_t>{9}));
}

TEST_F(PullTest, RowShapeAndTombstones) {
  app.push(project, owner, {attendance(uuid(1), "نادر", 4)});
  // Moves the time on, so that updated_at below can only match the delete and not the create.
  app.clock.advance_ms(1234);
  app.push(project, owner, {change("attendance", uuid(1), json::object(), 5, "delete")});

  Reply r = app.pull(project, owner, 0);
  // A pull gives the latest state of a record, not its history: the create and the delete arrive
  // as one row.
  ASSERT_EQ(r.body["changes"]["attendance"].size(), 1u);
  const json row = r.body["changes"]["attendance"][0];
  EXPECT_TRUE(row["id"].is_string());
  EXPECT_EQ(row["id"], uuid(1));
  EXPECT_EQ(row["deleted"], true);  // a JSON boolean, not 1
  // The revision is the stamp of the last write: the create took 1 and the delete 2, which is also
  // the cursor below.
  EXPECT_EQ(row["rev"], 2);
  EXPECT_EQ(row["client_rev"], 5);
  EXPECT_EQ(row["worker_name"], "نادر");
  EXPECT_TRUE(std::regex_match(row["updated_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")));
  EXPECT_EQ(row["updated_at"], iso_utc(app.clock.now_ms()));
  EXPECT_EQ(r.body["cursor"], 2);

  // The tombstone keeps the fields; the row is the record's own JSON.
  Record rec;
  // Comparing whole objects also catches a key too many. The delete sent no fields, so the values
  // expected here can only come from the create.
  rec.id = uuid(1);
  rec.data = {{"worker_name", "نادر"}, {"present", true}, {"hours", 8}, {"occurred_on", "2026-12-21"}};
  rec.rev = 2;
  rec.client_rev = 5;
  rec.deleted = true;
  rec.updated_at = app.clock.now_ms();
  EXPECT_EQ(row, row_json(rec));
}

TEST_F(PullTest, EntityFilterAndReadPermissions) {
  app.push(project, owner,
           {attendance(uuid(1), "الف"), change("material_movement", uuid(2), {{"item_name", "میلگرد"}}),
            change("hse_event", uuid(3), {{"title", "برق‌گرفتگی"}}),
            change("ppe_issue", uuid(4), {{"item", "کلاه"}})});
  auto entity_set = [](const Walk& w) {
    std::set<std::string> out;
    for (const auto& row : w.rows) out.insert(row["entity"].get<std::string>());
    return out;
  };
  EXPECT_EQ(entity_set(walk(owner, 0, 500)),
            (std::set<std::string>{"attendance", "material_movement", "hse_event", "ppe_issue"}));
  EXPECT_EQ(entity_set(walk(owner, 0, 500, "hse_event,ppe_issue")), (std::set<std::string>{"hse_event", "ppe_issue"}));
  // Unknown names are ignored; entities the role cannot read are left out.
  EXPECT_EQ(entity_set(walk(hse, 0, 500, "attendance,material_movement,hse_event,nothing")),
            (std::set<std::string>{"attendance", "hse_event"}));
  // The limit counts rows of the entities asked for only.
  Walk one = walk(owner, 0, 1, "ppe_issue");
  // This record was pushed last, after three rows of other entities with lower stamps. Those
  // neither use up the limit of 1 nor turn has_more on.
  ASSERT_EQ(one.rows.size(), 1u);
  EXPECT_EQ(one.more, (std::vector<bool>{false}));
}

TEST_F(PullTest, RestWritesThroughTheStoreStampTheCounter) {
  const std::int64_t user = app.user_id(owner);
  Reply before = app.pull(project, owner, 0);
  const std::int64_t cursor = before.body["cursor"];

  const std::string id = new_record_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // Goes to the store without the push route, as a server-side write does; it must take a stamp
  // all the same, or devices would not hear of it.
  WriteResult created = upsert_record(app.db(), pid, user, app.clock.now_ms(), "work_log", id,
                                      {{"description", "نصب داربست"}, {"occurred_on", "2026-12-20"}});
  ASSERT_EQ(created.outcome, Outcome::Created);
  WriteResult refused = upsert_record(app.db(), pid, user, app.clock.now_ms(), "work_log", new_record_id(),
                                      {{"occurred_on", "2026-12-20"}});
  EXPECT_EQ(refused.outcome, Outcome::Invalid);
  EXPECT_EQ(refused.message, "«شرح عملیات» لازم است");

  Walk w = walk(owner, cursor, 500);
  // One row, not two: a refusal by the store itself leaves nothing to pull, whereas a refused push
  // puts out a tombstone.
  ASSERT_EQ(w.rows.size(), 1u);
  EXPECT_EQ(w.rows[0]["id"], id);
  EXPECT_EQ(w.rows[0]["rev"], created.record->rev);

  ASSERT_EQ(list_records(app.db(), pid, "work_log").size(), 1u);
  ASSERT_EQ(delete_record(app.db(), pid, user, app.clock.now_ms(), "work_log", id).outcome, Outcome::Deleted);
  // Both readers hide a deleted record, while the pull below still has to deliver it so that
  // devices drop their copy.
  EXPECT_FALSE(get_record(app.db(), pid, "work_log", id));
  EXPECT_TRUE(list_records(app.db(), pid, "work_log").empty());
  Walk gone = walk(owner, w.cursors.back(), 500);
  ASSERT_EQ(gone.rows.size(), 1u);
  EXPECT_EQ(gone.rows[0]["deleted"], true);

  // A write that fails inside the caller's transaction leaves no stamp behind.
  const std::int64_t stamp = app.db().query_one("SELECT last_stamp FROM sync_counters")->integer("last_stamp");
  // The upsert is valid and would take a stamp, so only the rollback caused by the throw can bring
  // the counter back to its earlier value.
  EXPECT_THROW(app.db().transaction([&] {
    upsert_record(app.db(), pid, user, 1, "work_log", new_record_id(),
                  {{"description", "x"}, {"occurred_on", "2026-12-20"}});
    throw std::runtime_error("later step failed");
  }),
               std::runtime_error);
  EXPECT_EQ(app.db().query_one("SELECT last_stamp FROM sync_counters")->integer("last_stamp"), stamp);
}

TEST_F(PullTest, LimitIsCappedAndBadParametersAreRefused) {
  json changes = json::array();
  // 500 is the most one push may carry, so the record that makes it 501 needs a push of its own.
  for (int i = 0; i < 500; ++i) changes.push_back(attendance(uuid(i), "کارگر"));
  ASSERT_EQ(app.push(project, owner, changes).status, 200);
  app.push(project, owner, {attendance(uuid(500), "آخری")});

  // A limit that is too high is lowered to 500 without an error; zero and text are refused with
  // 400 further down.
  Reply big = app.pull(project, owner, 0, {}, 5000);
  EXPECT_EQ(big.body["changes"]["attendance"].size(), 500u);
  EXPECT_EQ(big.body["has_more"], true);
  EXPECT_EQ(big.body["cursor"], 500);
  Reply plain = app.call("GET", "/api/v1/projects/" + project + "/sync/pull", nullptr, owner.token);
  EXPECT_EQ(plain.body["changes"]["attendance"].size(), 500u);  // no limit: 500, no since: 0

  for (const char* query : {"since=-1", "since=abc", "since=1.5", "limit=0", "limit=x"}) {
    Reply r = app.call("GET", "/api/v1/projects/" + project + "/sync/pull?" + query, nullptr, owner.token);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_NE(r.detail().find("نامعتبر"), std::string::npos) << query;
  }
  Tokens outsider = app.sign_in("09125555555");
  // A signed-in user who is not a member gets 404, not 403.
  EXPECT_EQ(app.pull(project, outsider, 0).status, 404);
}

}  // namespace
}  // namespace sv::sync
