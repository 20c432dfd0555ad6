/*
 * Exercises the schedule endpoints of a project and checks the replies together with what they
 * leave behind: the stored plan, the audit records and the notifications. The fixture's helpers
 * post a plan as XML and read it back through the analysis endpoint, so a change is judged by what
 * a client would see. Tests that need rows import plan.xml first and look up ids by task name.
 * Planned figures are worked out for a fixed day passed as as_of, while actual dates follow the
 * app's clock.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "planning_fixture.hpp"
#include "schedule/alerts.hpp"
#include "schedule/days.hpp"

namespace sv::schedule {
namespace {

using planningtest::json;
using planningtest::read_data;
using planningtest::Reply;

class ScheduleTest : public planningtest::PlanningTest {
 protected:
  Reply import(const std::string& xml, const planningtest::Tokens& who) {
    return app.call("POST", path("/schedule/import-msproject"), {{"xml", xml}}, who.token);
  }
  // Reads as the owner, so the result does not depend on the rights of the user under test. The
  // status check is an EXPECT, since ASSERT needs a function returning void.
  json analysis(const std::string& as_of = "2027-01-15") {
    auto r = app.call("GET", path("/schedule/analysis?as_of=" + as_of), nullptr, owner.token);
    EXPECT_EQ(r.status, 200) << r.detail();
    return r.body;
  }
  // Tasks of the analysis by name.
  std::map<std::string, json> by_name(const json& a) {
    std::map<std::string, json> out;
    for (const auto& t : a["tasks"]) out[t["name"]] = t;
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& t : analysis()["tasks"]) out.push_back(t["name"]);
    return out;
  }
  // Asks for a fresh analysis at each call, so the id is that of the plan as it stands. For an
  // unknown name the map yields null, and converting that to a string throws, which fails the
  // test.
  std::string id_of(const std::string& name) { return by_name(analysis())[name]["id"]; }
};

TEST_F(ScheduleTest, ImportsAProjectFileAndAnalysesIt) {
  auto r = import(read_data("plan.xml"), engineer);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body, json({{"imported", 4}}));

  const json a = analysis("2027-01-15");
  EXPECT_EQ(a["as_of"], "2027-01-15");
  auto t = by_name(a);
  ASSERT_EQ(a["tasks"].size(), 4u);
  EXPECT_EQ(a["tasks"][0]["name"], "اسکلت");  // the file's order; UID 0 and the empty row left out

  const json& frame = t["اسکلت"];
  EXPECT_TRUE(frame["is_summary"]);
  EXPECT_TRUE(frame["is_critical"]);
  EXPECT_EQ(frame["planned"], 75.0);           // (10*100 + 10*50) / 20
  EXPECT_EQ(frame["percent_complete"], 50.0);  // from its leaves; the file's 45 is ignored
  EXPECT_EQ(frame["status"], "delayed");

  const json& footing = t["فونداسیون"];
  EXPECT_EQ(footing["wbs"], "1.1");
  EXPECT_EQ(footing["outline_level"], 2);
  EXPECT_EQ(footing["baseline_start"], "2027-01-01");  // baseline 0, not baseline 1
  EXPECT_EQ(footing["baseline_end"], "2027-01-10");
  EXPECT_EQ(footing["status"], "done");
  EXPECT_EQ(footing["actual_start"], "2027-01-01");
  EXPECT_EQ(footing["actual_finish"], "2027-01-10");

  // Slipped three days off its baseline: analysed against the baseline.
  const json& columns = t["ستون‌ها و دیوارهای برشی"];
  EXPECT_EQ(columns["baseline_start"], "2027-01-11");
  // The columns' baseline runs from the 11th to the 20th. On the 15th five of its ten days count,
  // the day itself included, so 50% is planned; with nothing done the variance is 0 - 50 = -50.
  EXPECT_EQ(columns["planned"], 50.0);
  EXPECT_EQ(columns["variance"], -50.0);
  EXPECT_EQ(columns["status"], "delayed");
  EXPECT_TRUE(columns["is_critical"]);

  // No baseline in the file: its own start and finish stand in; WBS from the outline number.
  const json& services = t["تأسیسات & برق"];
  EXPECT_EQ(services["wbs"], "2");
  EXPECT_EQ(services["baseline_start"], "2027-01-05");
  EXPECT_EQ(services["baseline_end"], "2027-01-24");
  // 5 to 24 January is 20 days and the 15th is the eleventh of them: 11 / 20 = 55%.
  EXPECT_EQ(services["planned"], 55.0);
  EXPECT_FALSE(services["is_critical"]);

  // Leaves weigh 10, 10 and 20 days.
  EXPECT_EQ(a["overall"], json({{"planned", 65.0}, {"actual", 30.0}, {"variance", -35.0}}));
  // Overall planned is (10*100 + 10*50 + 20*55) / 40 = 65. Delayed are the columns, 0 against 50,
  // and the services, 10 against 55; the frame has the status too but is a summary and is not
  // counted.
  EXPECT_EQ(a["counts"]["delayed"], 2);

  EXPECT_EQ(audit_count("schedule.import"), 1);
  const json logged = last_audit("schedule.import");
  EXPECT_EQ(logged["imported"], 4);
  EXPECT_EQ(logged["summaries"], 1);
  EXPECT_EQ(logged["without_baseline"], 1);
  EXPECT_EQ(logged["links"], 2);
}

TEST_F(ScheduleTest, ARefusedFileLeavesThePlanAsItWas) {
  ASSERT_EQ(import(read_data("plan.xml"), owner).status, 200);
  const auto before = names();
  const std::string ns = R"(<Project xmlns="http://schemas.microsoft.com/project">)";
  struct Case {
    const char* what;
    std::string xml;
    std::string detail;
  };
  // detail is looked for as a part of the reply's message, so a row gives just the telling words.
  // The last row states its length of 14 because a plain C string would end at the first NUL.
  const Case cases[] = {
      {"not well-formed", read_data("plan-malformed.xml"), "فایل XML خوش‌ساخت نیست (سطر ۷)"},
      {"a DOCTYPE with entities", read_data("plan-doctype.xml"), "DOCTYPE"},
      {"another root", read_data("not-a-plan.xml"), "این فایل، خروجی XML برنامهٔ زمان‌بندی نیست"},
      {"a project without tasks", ns + "<Name>x</Name></Project>", "این فایل، خروجی XML برنامهٔ زمان‌بندی نیست"},
      {"only the project's own row", ns + "<Tasks><Task><UID>0</UID><Name>x</Name></Task></Tasks></Project>",
       "فایل هیچ فعالیتی ندارد"},
      {"a day that does not exist",
       ns + "<Tasks><Task><UID>7</UID><Name>x</Name><Start>2027-02-30T08:00:00</Start></Task></Tasks></Project>",
       "تاریخِ شروعِ فعالیت UID ۷ معتبر نیست"},
      {"a baseline ending before it starts",
       ns + "<Tasks><Task><UID>7</UID><Name>x</Name><Baseline><Number>0</Number><Start>2027-02-10T08:00:00</Start>"
            "<Finish>2027-02-01T08:00:00</Finish></Baseline></Task></Tasks></Project>",
       "پایانِ مبنای فعالیت UID ۷ پیش از شروعِ آن است"},
      {"empty text", "", "متن فایل (xml) فرستاده نشده است"},
      // What a UTF-16 file becomes when read as UTF-8: replacement marks and NULs.
      {"a UTF-16 file", std::string("\xEF\xBF\xBD\xEF\xBF\xBD<\0P\0r\0o\0", 14), "متن فایل UTF-8 نیست"},
  };
  for (const auto& c : cases) {
    auto r = import(c.xml, owner);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_NE(r.detail().find(c.detail), std::string::npos) << c.what << ": " << r.detail();
    EXPECT_EQ(names(), before) << c.what;
  }
  // The one record is that of the first import: a refused file writes none.
  EXPECT_EQ(audit_count("schedule.import"), 1);
}

TEST_F(ScheduleTest, TheImportIsBounded) {
  std::string xml = R"(<Project xmlns="http://schemas.microsoft.com/project"><Tasks>)";
  for (int i = 1; i <= 10'001; ++i) xml += "<Task><UID>" + std::to_string(i) + "</UID><Name>t</Name></Task>";
  xml += "</Tasks></Project>";
  auto r = import(xml, owner);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail(), "فایل بیش از ۱۰۰۰۰ فعالیت دارد");

  std::string deep = R"(<Project xmlns="http://schemas.microsoft.com/project"><Tasks><Task><UID>1</UID><Name>t</Name>)";
  // The 70 elements sit inside Project, Tasks and Task, 73 levels in all. They are closed again,
  // so the file is well-formed and its depth is the reason for the refusal.
  for (int i = 0; i < 70; ++i) deep += "<x>";
  for (int i = 0; i < 70; ++i) deep += "</x>";
  deep += "</Task></Tasks></Project>";
  r = import(deep, owner);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail(), "ساختار فایل بیش از حد تودرتو است");

  // The limit is read from the route table instead of by sending a body that large. Finding the
  // route has to be an ASSERT, because m.route is dereferenced next; 16u << 20 is 16 MiB, or
  // 16,777,216 bytes.
  auto m = app.router().match("POST", path("/schedule/import-msproject"));
  ASSERT_EQ(m.kind, http::Match::Kind::Found);
  EXPECT_EQ(m.route->options.body_limit, 16u << 20);
}

TEST_F(ScheduleTest, HandEditsAddRecordProgressAndDelete) {
  ASSERT_EQ(import(read_data("plan.xml"), owner).status, 200);
  // Any reader adds an activity; it goes last, at level 1.
  auto r = app.call("POST", path("/schedule/tasks"),
                    {{"name", "  نازک‌کاری  "}, {"wbs", "3"}, {"baseline_start", "2027-01-12"}, {"baseline_end", "2027-01-21"}},
                    supervisor.token);
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_FALSE(r.body["id"].get<std::string>().empty());
  EXPECT_EQ(r.body["name"], "نازک‌کاری");
  const json a = analysis();
  const json& added = a["tasks"].back();
  EXPECT_EQ(added["name"], "نازک‌کاری");
  EXPECT_EQ(added["outline_level"], 1);
  EXPECT_FALSE(added["is_critical"]);
  // 12 to 21 January is ten days, and the default analysis day, the 15th, is the fourth: 40%.
  EXPECT_EQ(added["planned"], 40.0);

  struct Bad {
    json body;
    int status;
  };
  const Bad bad[] = {
      {{{"name", "x"}, {"baseline_start", "2027-01-12"}, {"baseline_end", "2027-01-11"}}, 400},
      {{{"name", "x"}, {"weight", -1}}, 400},
      {{{"name", "   "}}, 400},
      {{{"name", "x"}, {"baseline_end", "2027-02-30"}}, 400},
  };
  for (const auto& b : bad) EXPECT_EQ(app.call("POST", path("/schedule/tasks"), b.body, owner.token).status, b.status) << b.body;

  // Progress keeps the actual start and finish.
  const std::string id = added["id"];
  auto p = app.call("PATCH", path("/schedule/tasks/" + id), {{"percent_complete", 60}}, supervisor.token);
  ASSERT_EQ(p.status, 200) << p.detail();
  // The expected date comes from the app's clock by way of local_day, as the project's day can
  // differ from the UTC one near midnight.
  const std::string today = format_day(local_day(app.clock.now_ms()));
  EXPECT_EQ(p.body["actual_start"], today);
  EXPECT_TRUE(p.body["actual_finish"].is_null());
  p = app.call("PATCH", path("/schedule/tasks/" + id), {{"percent_complete", 100}}, supervisor.token);
  EXPECT_EQ(p.body["actual_finish"], today);
  EXPECT_EQ(analysis()["tasks"].back()["status"], "done");
  EXPECT_EQ(app.call("PATCH", path("/schedule/tasks/" + id), {{"percent_complete", 101}}, owner.token).status, 400);
  EXPECT_EQ(app.call("PATCH", path("/schedule/tasks/" + id), json::object(), owner.token).status, 400);
  // A summary's progress is worked out from its leaves, so setting it by hand is a conflict, 409,
  // while an id that is not in the plan gives 404.
  auto s = app.call("PATCH", path("/schedule/tasks/" + id_of("اسکلت")), {{"percent_complete", 10}}, owner.token);
  EXPECT_EQ(s.status, 409);
  EXPECT_EQ(app.call("PATCH", path("/schedule/tasks/99999"), {{"percent_complete", 10}}, owner.token).status, 404);

  // Deleting a summary lifts the rows beneath it one level.
  ASSERT_EQ(app.call("DELETE", path("/schedule/tasks/" + id_of("اسکلت")), nullptr, engineer.token).status, 200);
  auto t = by_name(analysis());
  // count is used since t[...] would insert the missing name. The footing and the columns move
  // from level 2 to 1; the services were outside the summary and keep their level 1.
  EXPECT_EQ(t.count("اسکلت"), 0u);
  EXPECT_EQ(t["فونداسیون"]["outline_level"], 1);
  EXPECT_EQ(t["ستون‌ها و دیوارهای برشی"]["outline_level"], 1);
  EXPECT_EQ(t["تأسیسات & برق"]["outline_level"], 1);
  EXPECT_EQ(audit_count("schedule_task.delete"), 1);
}

TEST_F(ScheduleTest, Settings) {
  auto g = app.call("GET", path("/schedule/settings"), nullptr, supervisor.token);
  ASSERT_EQ(g.status, 200);
  EXPECT_EQ(g.body, json({{"alert_lead_days", 3}, {"is_default", true}}));
  for (const json& bad : {json(31), json(-1), json(2.5), json("5"), json(nullptr)})
    EXPECT_EQ(app.call("PUT", path("/schedule/settings"), {{"alert_lead_days", bad}}, owner.token).status, 400) << bad;
  // 0 is a stored choice, not a missing one, so is_default turns false and the default of 3 does
  // not come back.
  auto p = app.call("PUT", path("/schedule/settings"), {{"alert_lead_days", 0}}, engineer.token);
  ASSERT_EQ(p.status, 200) << p.detail();
  EXPECT_EQ(app.call("GET", path("/schedule/settings"), nullptr, owner.token).body,
            json({{"alert_lead_days", 0}, {"is_default", false}}));
}

TEST_F(ScheduleTest, Permissions) {
  ASSERT_EQ(import(read_data("plan.xml"), owner).status, 200);
  const std::string leaf = id_of("فونداسیون");
  struct Case {
    const char* method;
    std::string rest;
    json body;
    int reader;  // supervisor: schedule.read only
  };
  const Case cases[] = {
      {"GET", "/schedule/analysis", nullptr, 200},
      {"POST", "/schedule/tasks", {{"name", "کار"}}, 201},
      {"PATCH", "/schedule/tasks/" + leaf, {{"percent_complete", 90}}, 200},
      {"GET", "/schedule/settings", nullptr, 200},
      {"PUT", "/schedule/settings", {{"alert_lead_days", 5}}, 403},
      {"POST", "/schedule/import-msproject", {{"xml", read_data("plan.xml")}}, 403},
      {"DELETE", "/schedule/tasks/" + leaf, nullptr, 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.call(c.method, path(c.rest), c.body, supervisor.token).status, c.reader) << c.method << c.rest;
    // A user with no place in the project gets 404 even where the supervisor gets 403, so the
    // reply does not tell that the project exists.
    auto outsider = app.call(c.method, path(c.rest), c.body, stranger.token);
    EXPECT_EQ(outsider.status, 404) << c.method << c.rest;
  }
  // Another project's activity through this project's path is unknown here.
  ASSERT_EQ(app.call("POST", path("/schedule/tasks", other_project), {{"name", "x"}}, stranger.token).status, 201);
  const std::string foreign = app.call("GET", path("/schedule/analysis", other_project), nullptr, stranger.token)
                                  .body["tasks"][0]["id"];
  EXPECT_EQ(app.call("DELETE", path("/schedule/tasks/" + foreign), nullptr, owner.token).status, 404);
  // With the planning module off, even the owner is refused.
  set_modules(json::array({"contracts"}));
  // Here the refusal is 403 and not 404: the owner belongs to the project, and it is the module
  // that is off. Reading is refused along with writing.
  for (const auto& c : cases) EXPECT_EQ(app.call(c.method, path(c.rest), c.body, owner.token).status, 403) << c.method << c.rest;
}

TEST_F(ScheduleTest, DeadlineAlertsReachTheManagersOncePerActivityAndEnd) {
  ASSERT_EQ(import(read_data("plan.xml"), owner).status, 200);
  auto unread = [&](const planningtest::Tokens& who) {
    // Counts by title prefix and phone, whether or not the notification was read. COUNT gives a
    // row even when nothing matches, so the result can be dereferenced.
    return app.db()
        .query_one("SELECT COUNT(*) AS n FROM notifications JOIN users ON users.id = notifications.user_id "
                   "WHERE notifications.title LIKE 'مهلت%' AND users.phone = ?",
                   {who.phone})
        ->integer("n");
  };
  // 18 January, lead 3: the columns end on the 20th (unfinished); the services on the 24th
  // are too far; the frame is a summary; the footing is done.
  EXPECT_EQ(send_deadline_alerts(app.ctx(), *parse_day("2027-01-18")), 2);
  // The 2 returned above counts notifications, not activities: the columns alone are due by 18 + 3
  // = 21 January, and both managers are told.
  EXPECT_EQ(unread(owner), 1);
  EXPECT_EQ(unread(engineer), 1);
  EXPECT_EQ(unread(supervisor), 0);
  auto n = app.db().query_one("SELECT title, link FROM notifications WHERE title LIKE 'مهلت%' ORDER BY id DESC");
  EXPECT_EQ(n->text("title"), "مهلت فعالیت «ستون‌ها و دیوارهای برشی» نزدیک است");
  EXPECT_EQ(n->text("link"), "/p/" + project + "/schedule");
  // On the 19th the columns are still within the lead, 19 + 3 = 22, but their end on the 20th has
  // been alerted once and is not alerted again.
  EXPECT_EQ(send_deadline_alerts(app.ctx(), *parse_day("2027-01-19")), 0);

  // A longer lead reaches the services; a finished activity is never alerted.
  ASSERT_EQ(app.call("PATCH", path("/schedule/tasks/" + id_of("تأسیسات & برق")), {{"percent_complete", 100}}, owner.token).status, 200);
  ASSERT_EQ(app.call("PUT", path("/schedule/settings"), {{"alert_lead_days", 10}}, owner.token).status, 200);
  // With a lead of 10 the window runs to the 28th and takes in the services on the 24th; they are
  // finished, and the columns were alerted before, so nothing is sent.
  EXPECT_EQ(send_deadline_alerts(app.ctx(), *parse_day("2027-01-18")), 0);
}

}  // namespace
}  // namespace sv::schedule
