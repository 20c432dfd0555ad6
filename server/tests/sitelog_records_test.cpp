/*
 * Covers the attendance and work-log routes: who may use them, how records are created and listed,
 * and how bad input is refused. Records are written both through REST and by device pushes,
 * because the two share one store and each must see what the other did. An id chosen by the device
 * ties the two paths together and makes a create repeatable without doubling the row. The clock is
 * moved between writes where the order of a list is being checked.
 */
#include <gtest/gtest.h>

#include "sitelog/routes.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"
#include "sitelog_fixture.hpp"
#include "sync_fixture.hpp"

namespace sv::sitelog {
namespace {

using synctest::attendance;
using synctest::change;
using synctest::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;
using synctest::uuid;
using sitelogtest::persian;

// Adds request bodies, reply readers and a way to withhold a permission to the shared fixture,
// which supplies the users and both projects.
class RecordsTest : public sitelogtest::SitelogTest {
 protected:
  // The engineer's role in this project, without the daily-report key.
  void take_daily_report_key() {
    // Stores a role entry for this project that lists two keys and no daily-report key. It holds
    // for the rest of the test, so requests that need the permission must come before it.
    app.db().exec(
        "INSERT INTO project_roles (project_id, role_key, permissions_json, updated_at) VALUES (?, 'engineer', ?, 0)",
        {std::stoll(project), json{"dashboard.read", "photo.read"}.dump()});
  }
  // A complete, valid attendance body without an id. Tests change single fields of it, so that a
  // refusal can be put down to that field.
  json worker(const std::string& name, const std::string& day = "2026-12-21") {
    return {{"worker_name", name}, {"present", true}, {"hours", 8}, {"occurred_on", day}};
  }
  // Reads one field from each row in reply order, so a comparison also checks the sorting. A row
  // lacking the field gives an empty string.
  std::vector<std::string> names(const Reply& r, const char* field) {
    std::vector<std::string> out;
    for (const auto& row : r.body) out.push_back(row.value(field, ""));
    return out;
  }
  // Restricted to one record's id, so other records created in the same test do not affect the
  // count.
  std::int64_t audit_count(const std::string& action, const std::string& id) {
    return app.db()
        .query_one("SELECT COUNT(*) AS n FROM audit_log WHERE action = ? AND entity_id = ?", {action, id})
        ->integer("n");
  }

};

// Tries three callers against the same requests: a member, a stranger and a request without a
// token. These must get the normal status, 404 and 401 in turn, and the 404 carries the "project
// not found" text.
TEST_F(RecordsTest, PermissionTable) {
  struct Case {
    const char* method;
    const char* rest;
    json body;
    int member_status;
  };
  const Case cases[] = {
      {"GET", "/attendance?day=2026-12-21", nullptr, 200},
      {"POST", "/attendance", worker("علی رضایی"), 201},
      {"GET", "/work-logs", nullptr, 200},
      {"POST", "/work-logs", {{"description", "بتن‌ریزی"}, {"occurred_on", "2026-12-21"}}, 201},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.method, path(c.rest), c.body, engineer.token);
    EXPECT_EQ(r.status, c.member_status) << c.method << " " << c.rest << ": " << r.detail();
    auto outsider = app.call(c.method, path(c.rest), c.body, stranger.token);
    EXPECT_EQ(outsider.status, 404) << c.method << " " << c.rest;
    EXPECT_EQ(outsider.detail(), "پروژه پیدا نشد");
    EXPECT_EQ(app.call(c.method, path(c.rest), c.body).status, 401) << c.method << " " << c.rest;
  }
  // Withdrawn after the first pass, since the engineer's requests there depend on the key. The
  // same member now gets 403, not the 404 given to outsiders.
  take_daily_report_key();
  for (const auto& c : cases) {
    auto r = app.call(c.method, path(c.rest), c.body, engineer.token);
    EXPECT_EQ(r.status, 403) << c.method << " " << c.rest;
    EXPECT_EQ(r.detail(), "دسترسی لازم را ندارید");
  }
}

// A device that got no answer may send its create again, so the id makes the request repeatable:
// the first call answers 201, later ones 200 with the record already stored.
TEST_F(RecordsTest, CreateWithTheDeviceIdIsSafeToRepeat) {
  const std::int64_t cursor = app.pull(project, owner, 0).body["cursor"];
  json body = worker("علی رضایی");
  body["id"] = uuid(1);
  body["contractor"] = "  پیمانکار آرماتور  ";

  auto first = app.call("POST", path("/attendance"), body, engineer.token);
  ASSERT_EQ(first.status, 201) << first.detail();
  EXPECT_EQ(first.body["id"], uuid(1));
  EXPECT_EQ(first.body["contractor"], "پیمانکار آرماتور");
  EXPECT_EQ(first.body["deleted"], false);

  // The repeat arrives at a later time on purpose. The equal rev then shows that the record was
  // returned and not written again.
  app.clock.advance_s(30);
  auto again = app.call("POST", path("/attendance"), body, engineer.token);
  ASSERT_EQ(again.status, 200) << again.detail();
  EXPECT_EQ(again.body["id"], uuid(1));
  EXPECT_EQ(again.body["rev"], first.body["rev"]);
  // A repeat that differs still answers the record as first made; it is no edit.
  json changed = body;
  // The repeat sends 4 hours and must be answered with the stored 8; a repeated create cannot
  // serve as an edit.
  changed["hours"] = 4;
  auto differing = app.call("POST", path("/attendance"), changed, engineer.token);
  EXPECT_EQ(differing.status, 200);
  EXPECT_EQ(differing.body["hours"], 8);

  auto list = app.call("GET", path("/attendance?day=2026-12-21"), nullptr, owner.token);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["id"], uuid(1));
  // Three POSTs reached the route, but one row and one audit entry exist.
  EXPECT_EQ(audit_count("attendance.create", uuid(1)), 1);

  // A device pulling after the REST write gets the row, under a higher cursor.
  auto pulled = app.pull(project, owner, cursor, "attendance");
  ASSERT_EQ(pulled.status, 200);
  ASSERT_EQ(pulled.body["changes"]["attendance"].size(), 1u);
  EXPECT_EQ(pulled.body["changes"]["attendance"][0]["worker_name"], "علی رضایی");
  EXPECT_GT(pulled.body["cursor"].get<std::int64_t>(), cursor);
  // Its own later push of the same record is skipped, not doubled.
  auto push = app.push(project, engineer, {change("attendance", uuid(1), worker("علی رضایی"))});
  EXPECT_EQ(app.results(push)[uuid(1)]["status"], "skipped");
  // Still a single row after one REST create, two repeats and a device push of the same id.
  EXPECT_EQ(app.call("GET", path("/attendance"), nullptr, owner.token).body.size(), 1u);
}

TEST_F(RecordsTest, CreateWithoutIdGetsOneAndWorkLogAnswersIt) {
  auto r = app.call("POST", path("/work-logs"),
                    {{"location", "طبقه ۳ — محور A تا D"}, {"description", "آرماتوربندی سقف"}, {"occurred_on", "2026-12-21"}},
                    engineer.token);
  ASSERT_EQ(r.status, 201) << r.detail();
  const std::string id = r.body.value("id", "");
  // With no id in the body the server supplies one, and it must be a valid UUID, the same form in
  // which a client's own id is accepted.
  EXPECT_TRUE(sync::is_uuid(id)) << id;
  auto stored = sync::get_record(app.db(), std::stoll(project), "work_log", id);
  ASSERT_TRUE(stored);
  // Read from the store and not from the reply, which shows that the Persian digit and the long
  // dash were kept as sent.
  EXPECT_EQ(stored->data["location"], "طبقه ۳ — محور A تا D");
  EXPECT_EQ(audit_count("work_log.create", id), 1);
}

// Builds a list from rows that belong in it and rows that do not: one of the day before, one
// deleted and one of another project. Clock steps between the creates give them distinct times, so
// that newest first has one possible answer.
TEST_F(RecordsTest, AttendanceOfOneDayNewestFirst) {
  ASSERT_EQ(app.call("POST", path("/attendance"), worker("دیروزی", "2026-12-20"), owner.token).status, 201);
  app.clock.advance_s(1);
  ASSERT_EQ(app.call("POST", path("/attendance"), worker("اول"), owner.token).status, 201);
  app.clock.advance_s(1);
  ASSERT_EQ(app.call("POST", path("/attendance"), worker("دوم"), owner.token).status, 201);
  app.clock.advance_s(1);
  // Pushed from a device and then deleted: left out.
  ASSERT_EQ(app.push(project, owner, {attendance(uuid(7), "حذف‌شده")}).status, 200);
  ASSERT_EQ(app.push(project, owner, {change("attendance", uuid(7), json::object(), 2, "delete")}).status, 200);
  // Another project's row of the same day stays there.
  ASSERT_EQ(app.push(other_project, stranger, {attendance(uuid(8), "پروژهٔ دیگر")}).status, 200);

  auto day = app.call("GET", path("/attendance?day=2026-12-21"), nullptr, owner.token);
  ASSERT_EQ(day.status, 200);
  EXPECT_EQ(names(day, "worker_name"), (std::vector<std::string>{"دوم", "اول"}));
  auto all = app.call("GET", path("/attendance"), nullptr, owner.token);
  // Without a day the row of the 20th appears too, in last place, while the deleted row stays out.
  EXPECT_EQ(names(all, "worker_name"), (std::vector<std::string>{"دوم", "اول", "دیروزی"}));
  EXPECT_TRUE(app.call("GET", path("/attendance?day=2026-12-22"), nullptr, owner.token).body.empty());
}

TEST_F(RecordsTest, WorkLogsNewestDayFirst) {
  // ASSERT_EQ leaves just the lambda when it fails, and it needs a function returning void, so the
  // lambda returns nothing. The clock step separates the recording times of successive lines.
  auto line = [&](const std::string& text, const std::string& day) {
    auto r = app.call("POST", path("/work-logs"), {{"description", text}, {"occurred_on", day}}, owner.token);
    ASSERT_EQ(r.status, 201) << r.detail();
    app.clock.advance_s(1);
  };
  line("شنبه", "2026-12-19");
  line("دوشنبه الف", "2026-12-21");
  line("یکشنبه", "2026-12-20");  // recorded late, still under its own day
  line("دوشنبه ب", "2026-12-21");
  auto r = app.call("GET", path("/work-logs"), nullptr, owner.token);
  ASSERT_EQ(r.status, 200);
  // Sorted by the day of the work first and then by recording time, latest first. Lines were
  // recorded for the 19th, 21st, 20th and 21st; both of the 21st lead, with the later of the two
  // in front, although the line for the 20th was recorded between them.
  EXPECT_EQ(names(r, "description"), (std::vector<std::string>{"دوشنبه ب", "دوشنبه الف", "یکشنبه", "شنبه"}));
}

TEST_F(RecordsTest, BadInputIsRefusedInPersian) {
  // Prepares two ids that are already taken: 900 by a row of another project and 901 by a row
  // deleted in this one. The table expects 409 for both, each with its own message.
  ASSERT_EQ(app.push(other_project, stranger, {attendance(uuid(900), "کارگر پروژهٔ دیگر")}).status, 200);
  ASSERT_EQ(app.push(project, owner, {attendance(uuid(901), "حذف‌شونده")}).status, 200);
  ASSERT_EQ(app.push(project, owner, {change("attendance", uuid(901), json::object(), 2, "delete")}).status, 200);
  // Applies the patch to a valid body by the rules of JSON Merge Patch: a value replaces or adds a
  // field, and null removes it. A null occurred_on therefore produces a body with no day at all.
  auto with = [&](json patch) {
    json b = worker("علی رضایی");
    b.merge_patch(patch);
    return b;
  };
  struct Case {
    const char* what;
    const char* rest;
    json body;  // a string is sent as it is
    int status;
    const char* detail;  // nullptr: any Persian text
  };
  const Case cases[] = {
      {"not JSON", "/attendance", "{worker", 400, "بدنهٔ درخواست JSON معتبر نیست"},
      {"not an object", "/attendance", "[1]", 400, "بدنهٔ درخواست باید یک شیء JSON باشد"},
      {"no name", "/attendance", with({{"worker_name", "   "}}), 400, "«نام نیرو» لازم است"},
      {"negative hours", "/attendance", with({{"hours", -1}}), 400, nullptr},
      {"hours as text", "/attendance", with({{"overtime", "2"}}), 400, nullptr},
      {"present as text", "/attendance", with({{"present", "بله"}}), 400, "«حاضر» باید درست یا نادرست باشد"},
      {"no day", "/attendance", with({{"occurred_on", nullptr}}), 400, "«تاریخ» لازم است"},
      {"no real day", "/attendance", with({{"occurred_on", "2026-02-30"}}), 400, nullptr},
      {"id not a UUID", "/attendance", with({{"id", "42"}}), 400, "شناسهٔ مورد نامعتبر است"},
      {"id as a number", "/attendance", with({{"id", 42}}), 400, "شناسهٔ مورد نامعتبر است"},
      {"id of another project", "/attendance", with({{"id", uuid(900)}}), 409, "این شناسه به مورد دیگری تعلق دارد"},
      {"id of a deleted row", "/attendance", with({{"id", uuid(901)}}), 409, "این مورد حذف شده است"},
      {"no description", "/work-logs", {{"occurred_on", "2026-12-21"}}, 400, "«شرح عملیات» لازم است"},
      {"location as a number", "/work-logs", {{"description", "x"}, {"location", 3}, {"occurred_on", "2026-12-21"}},
       400, nullptr},
  };
  for (const auto& c : cases) {
    // Text bodies go through raw() unchanged, so malformed JSON really reaches the route; call()
    // is for bodies that are proper JSON values.
    Reply r = c.body.is_string() ? app.raw("POST", path(c.rest), c.body.get<std::string>(),
                                           {{"authorization", "Bearer " + owner.token}})
                                 : app.call("POST", path(c.rest), c.body, owner.token);
    EXPECT_EQ(r.status, c.status) << c.what;
    if (c.detail)
      EXPECT_EQ(r.detail(), c.detail) << c.what;
    else
      EXPECT_TRUE(persian(r.detail())) << c.what << ": " << r.detail();
  }
  // The filter wants a real day as year, month and day. These have a year from the Persian
  // calendar, a month 13, the day in front, and a time attached; each must answer 400 and not an
  // empty list.
  for (const char* day : {"1405-10-01", "2026-13-01", "21-12-2026", "2026-12-21T00:00"}) {
    auto r = app.call("GET", path(std::string("/attendance?day=") + day), nullptr, owner.token);
    EXPECT_EQ(r.status, 400) << day;
    EXPECT_TRUE(persian(r.detail())) << day;
  }
  // Nothing of the refused writes was kept.
  EXPECT_TRUE(app.call("GET", path("/attendance"), nullptr, owner.token).body.empty());
  // Both lists must be empty: of the rows pushed at the start, one belongs to the other project
  // and one is deleted, so a row here could only come from a refused request.
  EXPECT_TRUE(app.call("GET", path("/work-logs"), nullptr, owner.token).body.empty());
}

}  // namespace
}  // namespace sv::sitelog
