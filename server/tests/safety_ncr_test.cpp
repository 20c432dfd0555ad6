/*
 * Exercises ncr records through the two routes that write them, REST requests with call() and
 * device batches with app.push(). Both routes draw on one number sequence per project, so the
 * tests mix them and check that numbers stay unique and unbroken. They also check the audit log,
 * where an entry's action name depends on whether the change moved the status.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "safety_fixture.hpp"
#include "sitelog/daily_report.hpp"
#include "sync/store.hpp"

namespace sv::safety {
namespace {

using safetytest::change;
using safetytest::json;
using safetytest::Reply;
using safetytest::uuid;

class NcrTest : public safetytest::SafetyTest {
 protected:
  // Reads the store directly, so the number given by a push can be checked too. A missing record
  // yields the string "none", which fails a comparison with a number instead of dereferencing an
  // empty result.
  json number_of(const std::string& id) {
    auto rec = sync::get_record(app.db(), pid(), "ncr", id);
    return rec ? rec->data["number"] : json("none");
  }
  json ncr(const std::string& title) { return {{"title", title}, {"severity", "major"}, {"status", "open"}}; }
};

// Three accepted reports in the project take 1, 2 and 3: uuid(1) by POST, uuid(3) by push, then
// the last POST. If a refusal, repeat or edit in between used up a number, that last POST would
// return more than 3.
TEST_F(NcrTest, NumbersAreGivenOnceInOrder) {
  auto first = call("POST", "/ncrs", {{"id", uuid(1)}, {"title", "کاور ناکافی ستون C2"}, {"status", "closed"}});
  ASSERT_EQ(first.status, 201) << first.detail();
  EXPECT_EQ(first.body["number"], 1);
  EXPECT_EQ(first.body["status"], "open");  // a create opens the report
  // The same create again (a lost answer) is the same report.
  EXPECT_EQ(call("POST", "/ncrs", {{"id", uuid(1)}, {"title", "دوباره"}}).body["number"], 1);

  // A refused create takes no number.
  EXPECT_EQ(call("POST", "/ncrs", {{"title", "  "}}).status, 400);
  Reply bad = app.push(project, engineer, {change("ncr", uuid(2), {{"severity", "major"}})});
  EXPECT_EQ(bad.body["results"][0]["status"], "invalid");

  // Offline reports take their numbers when they arrive; a repeat of the push and a second
  // device sending the same report take none, nor does a later change.
  const json offline = change("ncr", uuid(3), ncr("ترک دیوار"));
  EXPECT_EQ(app.push(project, engineer, {offline}).body["results"][0]["status"], "created");
  EXPECT_EQ(app.push(project, engineer, {offline}).body["results"][0]["status"], "skipped");
  EXPECT_EQ(app.push(project, officer, {offline}).body["results"][0]["status"], "skipped");
  json later = ncr("ترک دیوار");
  later["number"] = 99;
  later["status"] = "corrective_action";
  // The trailing 2 orders this change after the first push, so it is applied and not skipped like
  // the repeats. The 99 it carries does not make it invalid; the stored number simply stays 2.
  EXPECT_EQ(app.push(project, officer, {change("ncr", uuid(3), later, 2)}).body["results"][0]["status"], "updated");
  EXPECT_EQ(number_of(uuid(3)), 2);
  EXPECT_EQ(call("PATCH", "/ncrs/" + uuid(3), {{"number", 7}, {"status", "closed"}}).body["number"], 2);

  EXPECT_EQ(call("POST", "/ncrs", {{"title", "بعدی"}}).body["number"], 3);
  // Each project counts its own.
  EXPECT_EQ(app.call("POST", "/api/v1/projects/" + other_project + "/ncrs", {{"title", "x"}}, stranger.token)
                .body["number"],
            1);
  EXPECT_EQ(call("PATCH", "/ncrs/" + uuid(99), {{"status", "closed"}}).status, 404);
}

TEST_F(NcrTest, ConcurrentCreatesNeverShareANumber) {
  constexpr int kThreads = 6, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Ids never overlap between threads: t = 2, i = 3 gives 113, and the whole run covers 100
        // to 129. A retry reuses its id, so a create that did land is not made twice.
        const int n = 100 + t * kEach + i;
        // PostgreSQL answers 503 when colliding writes keep failing; a device sends again.
        Reply r;
        for (int attempt = 0; attempt < 20 && (attempt == 0 || r.status == 503); ++attempt)
          r = i % 2 ? app.push(project, t % 2 ? officer : engineer, {change("ncr", uuid(n), ncr("مورد"))})
                    : call("POST", "/ncrs", {{"id", uuid(n)}, {"title", "مورد"}});
        EXPECT_TRUE(r.status == 200 || r.status == 201) << r.status << " " << r.detail();
      }
    });
  // The lambdas hold references to this test's locals, and the list below must contain every
  // create, so all threads end first.
  for (auto& th : threads) th.join();
  std::set<std::int64_t> numbers;
  for (const auto& rec : sync::list_records(app.db(), pid(), "ncr")) numbers.insert(rec.data["number"].get<std::int64_t>());
  // Thirty distinct values whose least is 1 and greatest is 30 can only be 1 to 30 without a gap.
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kEach);
}

// A change that moves the status is logged under the new status, any other as ncr.update. So
// uuid(1) gets ncr.open twice, ncr.corrective_action once, and ncr.update once for the change of
// assignee alone.
TEST_F(NcrTest, StatusChangesAreLoggedOnBothRoutes) {
  ASSERT_EQ(call("POST", "/ncrs", {{"id", uuid(1)}, {"title", "کاور"}}, &engineer).status, 201);
  EXPECT_EQ(call("PATCH", "/ncrs/" + uuid(1),
                 {{"status", "corrective_action"}, {"corrective_action", "ترمیم با گروت"}, {"assignee", "رضا"},
                  {"due_date", "2026-12-30"}},
                 &engineer)
                .status,
            200);
  EXPECT_EQ(call("PATCH", "/ncrs/" + uuid(1), {{"assignee", "مریم"}}, &engineer).status, 200);
  // Any status may follow any other.
  EXPECT_EQ(call("PATCH", "/ncrs/" + uuid(1), {{"status", "open"}}).body["status"], "open");
  EXPECT_EQ(call("PATCH", "/ncrs/" + uuid(1), {{"status", "done"}}).detail(), "«وضعیت» نامعتبر است");

  app.push(project, officer, {change("ncr", uuid(2), ncr("نشت آب"))});
  app.push(project, officer, {change("ncr", uuid(2), {{"status", "closed"}}, 2)});

  EXPECT_EQ(audit_count("ncr.open", uuid(1)), 2);  // opened, then reopened
  EXPECT_EQ(audit_count("ncr.corrective_action", uuid(1)), 1);
  EXPECT_EQ(audit_count("ncr.update", uuid(1)), 1);
  EXPECT_EQ(audit_count("ncr.open", uuid(2)), 1);
  EXPECT_EQ(audit_count("ncr.closed", uuid(2)), 1);
  // Only uuid(2) is ever closed here, so the action alone finds the row.
  auto entry = app.db().query_one("SELECT old_json, new_json FROM audit_log WHERE action = 'ncr.closed'");
  EXPECT_EQ(json::parse(entry->text("old_json")), (json{{"status", "open"}}));
  EXPECT_EQ(json::parse(entry->text("new_json")), (json{{"status", "closed"}}));

  // qc.read reads and writes the register; a role without it does neither.
  EXPECT_EQ(call("GET", "/ncrs", nullptr, &client).body.size(), 2u);
  EXPECT_EQ(call("GET", "/ncrs", nullptr, &stranger).status, 404);
}

}  // namespace
}  // namespace sv::safety
