/*
 * Drives the equipment endpoints and the sync push and pull against one project, checking which
 * day a machine's log belongs to, how logs add up to totals, and what a synced machine row holds.
 * The tests build on the shared site log fixture, which supplies the app, the project and its
 * users. A machine is created first, since a log hangs on its id in the path.
 */
#include <gtest/gtest.h>

#include "sitelog/daily_report.hpp"
#include "sitelog_fixture.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {
namespace {

using synctest::change;
using synctest::json;
using synctest::uuid;
using sitelogtest::persian;

class EquipmentTest : public sitelogtest::SitelogTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the clock read on the next line belongs to the app it
    // prepares.
    SitelogTest::SetUp();
    today = sync::project_day(app.clock.now_ms());
  }
  std::string today;
};

TEST_F(EquipmentTest, ALogKeepsItsGivenDayElseTakesTheProjectsDay) {
  auto m = app.call("POST", path("/equipment"), {{"id", uuid(1)}, {"name", "بیل مکانیکی"}, {"code", "EX-01"}},
                    engineer.token);
  ASSERT_EQ(m.status, 201) << m.detail();
  // No status was sent, so a new machine starts as active.
  EXPECT_EQ(m.body["status"], "active");
  const std::string queued_day = add_days(today, -2);
  struct Case {
    // Serves as the record id and as the label in failure messages.
    int n;
    json fields;
    std::string day;
  };
  // A valid day is kept, while a missing or unreadable one becomes the project's today. A negative
  // value is accepted, so a mistaken entry is corrected by another log instead of an edit.
  const Case cases[] = {
      {10, {{"kind", "hours"}, {"value", 8}, {"occurred_on", queued_day}}, queued_day},  // queued offline
      {11, {{"kind", "hours"}, {"value", 2.5}}, today},                                   // online: the server's
      {12, {{"kind", "fuel"}, {"value", 40}, {"occurred_on", "دیروز"}}, today},
      {13, {{"kind", "fuel"}, {"value", -5}}, today},  // a correction
      {14, {{"kind", "greasing"}, {"value", 1}}, today},
      {15, {{"kind", "maintenance"}, {"note", "تعویض روغن"}}, today},
  };
  for (const auto& c : cases) {
    json body = c.fields;
    body["id"] = uuid(c.n);
    auto r = app.call("POST", path("/equipment/" + uuid(1) + "/logs"), body, engineer.token);
    ASSERT_EQ(r.status, 201) << c.n << " " << r.detail();
    EXPECT_EQ(r.body["occurred_on"], c.day) << c.n;
    // The body names no machine; the link comes from the path.
    EXPECT_EQ(r.body["equipment_id"], uuid(1));
  }
  // A later change of a log does not move its day.
  auto p = app.push(project, engineer, {change("equipment_log", uuid(10), {{"occurred_on", today}, {"note", "ش"}}, 2)});
  // The push counts as an update although its new day is ignored. The check on the last log below
  // proves that the day stayed.
  ASSERT_EQ(app.results(p)[uuid(10)]["status"], "updated");

  auto one = app.call("GET", path("/equipment/" + uuid(1)), nullptr, engineer.token);
  ASSERT_EQ(one.status, 200);
  // Hours are 8 + 2.5 and fuel is 40 - 5. The maintenance log has no value and adds no total.
  EXPECT_EQ(one.body["totals"], json({{"hours", 10.5}, {"fuel", 35}, {"greasing", 1}}));
  ASSERT_EQ(one.body["logs"].size(), 6u);
  // Logs run from the newest day to the oldest, so the one dated two days back comes last.
  EXPECT_EQ(one.body["logs"].back()["id"], uuid(10));
  EXPECT_EQ(one.body["logs"].back()["occurred_on"], queued_day);

  auto list = app.call("GET", path("/equipment"), nullptr, engineer.token);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["totals"]["hours"], 10.5);
  EXPECT_EQ(app.call("POST", path("/equipment/" + uuid(9) + "/logs"), {{"kind", "hours"}}, engineer.token).status, 404);
}

TEST_F(EquipmentTest, StatusChangesAndSyncedRowsCarryOnlyTheMachine) {
  app.call("POST", path("/equipment"), {{"id", uuid(1)}, {"name", "لودر"}}, engineer.token);
  app.call("POST", path("/equipment/" + uuid(1) + "/logs"), {{"kind", "hours"}, {"value", 3}}, engineer.token);
  auto r = app.call("PATCH", path("/equipment/" + uuid(1)), {{"status", "repair"}}, engineer.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  // The PATCH sent only a status, so the name has to survive it.
  EXPECT_EQ(r.body["name"], "لودر");
  auto bad = app.call("PATCH", path("/equipment/" + uuid(1)), {{"status", "broken"}}, engineer.token);
  // The refused status must also leave the record alone: the pull below still finds "repair".
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(persian(bad.detail()));
  EXPECT_EQ(app.call("PATCH", path("/equipment/" + uuid(2)), {{"status", "idle"}}, engineer.token).status, 404);

  auto pulled = app.pull(project, engineer, 0, "equipment");
  ASSERT_EQ(pulled.body["changes"]["equipment"].size(), 1u);
  json row = pulled.body["changes"]["equipment"][0];
  // Drops the sync bookkeeping, so the exact comparison fails if logs or totals ever slip into the
  // machine's row.
  for (const char* k : {"id", "rev", "client_rev", "deleted", "updated_at"}) row.erase(k);
  EXPECT_EQ(row, json({{"name", "لودر"}, {"status", "repair"}}));
  EXPECT_EQ(app.call("GET", path("/equipment"), nullptr, stranger.token).status, 404);
}

}  // namespace
}  // namespace sv::sitelog
