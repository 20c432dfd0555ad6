/*
 * Writes records straight into the store of an in-process app, then asks its dashboard and safety
 * KPI endpoints and compares the JSON with figures worked out by hand. The fixture signs in four
 * users, creates a project as the manager and gives the other three a role each, so a test can
 * read the same page with different rights. Dates are offsets from the local day on the app's own
 * clock, which keeps window edges exact whenever the tests run. The last test calls no endpoint
 * and reads the database's plan for the day-window query instead.
 */
#include <gtest/gtest.h>

#include "dashboard/figures.hpp"
#include "dashboard/routes.hpp"
#include "sitelog/daily_report.hpp"
#include "sync/store.hpp"
#include "sync_fixture.hpp"

namespace sv::dashboard {
namespace {

using nlohmann::json;
using synctest::SyncApp;
using synctest::Tokens;

class DashboardTest : public ::testing::Test {
 protected:
  // The order matters: members can be added only once the project exists, and the project needs
  // the manager's sign-in.
  void SetUp() override {
    register_routes(app.router(), app.ctx());
    manager = app.sign_in("09121111111");
    supervisor = app.sign_in("09122222222");
    officer = app.sign_in("09123333333");
    client = app.sign_in("09124444444");
    project = app.create_project(manager);
    app.add_member(project, supervisor, "supervisor");
    app.add_member(project, officer, "hse_officer");
    app.add_member(project, client, "client");
    // The supervisor alone gets a display name; the attendance test relies on the manager having
    // none.
    app.db().exec("UPDATE users SET display_name = ? WHERE id = ?", {"رضا کریمی", app.user_id(supervisor)});
    // Taken from the app's clock, not the machine's, so the tests and the server agree on which
    // day it is.
    today = sitelog::local_day(app.clock.now_ms());
  }
  // The id stays a string for URLs and becomes a number for SQL parameters.
  std::int64_t pid() const { return std::stoll(project); }
  // A record written by who at the instant at_ms.
  void write(const Tokens& who, const std::string& entity, const json& fields, std::int64_t at_ms = 0) {
    // An at_ms of 0 means now. A new record id per call makes every write a separate record, so
    // two writes with equal fields count twice. The assertion below leaves only this helper: the
    // calling test goes on after a refused write.
    auto r = sync::upsert_record(app.db(), pid(), app.user_id(who), at_ms ? at_ms : app.clock.now_ms(), entity,
                                 sync::new_record_id(), fields);
    ASSERT_TRUE(r.accepted()) << entity << ": " << r.message;
  }
  json dashboard(const Tokens& who) {
    // The status is checked without stopping, so the body comes back even on a failure and the
    // caller's own checks then fail too.
    auto r = app.call("GET", "/api/v1/projects/" + project + "/dashboard", nullptr, who.token);
    EXPECT_EQ(r.status, 200) << r.detail();
    return r.body;
  }
  json kpi(const std::string& from, const std::string& to) {
    auto r = app.call("GET", "/api/v1/projects/" + project + "/safety/kpi?from=" + from + "&to=" + to, nullptr,
                      officer.token);
    EXPECT_EQ(r.status, 200) << r.detail();
    return r.body;
  }
  // Negative n goes back in time: day(-1) is yesterday, day(1) tomorrow.
  std::string day(int n) const { return sitelog::add_days(today, n); }
  json hse(const std::string& kind, const std::string& on = {}) {
    json f = {{"kind", kind}, {"title", "رویداد"}};
    // With no day given the field is left out altogether, and the event is then counted on the
    // local day of its creation time.
    if (!on.empty()) f["occurred_on"] = on;
    return f;
  }

  SyncApp app;
  Tokens manager, supervisor, officer, client;
  std::string project, today;
};

TEST_F(DashboardTest, AttendanceOfTheDayWithItsRecorder) {
  write(supervisor, "attendance", {{"worker_name", "علی"}, {"present", true}, {"occurred_on", today}, {"role", "بنا"}});
  // An absent worker counts as absent and still appears among the day's people, but adds nothing
  // to the chart's present figure.
  write(manager, "attendance", {{"worker_name", "حسن"}, {"present", false}, {"occurred_on", today}});
  write(supervisor, "attendance", {{"worker_name", "دیروز"}, {"present", true}, {"occurred_on", day(-1)}});
  // The chart's first day is today minus 13, so this record at minus 14 falls just outside.
  write(supervisor, "attendance", {{"worker_name", "قدیمی"}, {"present", true}, {"occurred_on", day(-14)}});
  const json d = dashboard(supervisor);
  EXPECT_EQ(d["date"], today);
  EXPECT_EQ(d["daily_report"]["status"], "missing");
  EXPECT_EQ(d["attendance"]["present"], 1);
  EXPECT_EQ(d["attendance"]["absent"], 1);
  ASSERT_EQ(d["attendance"]["people"].size(), 2u);
  // The checks below rely on the order of people: the supervisor's record, written first, is at
  // index 0 and the manager's at index 1.
  const json& ali = d["attendance"]["people"][0];
  EXPECT_EQ(ali["worker_name"], "علی");
  EXPECT_EQ(ali["recorded_by"], "رضا کریمی");
  EXPECT_EQ(ali["role"], "بنا");
  // The manager has no display name: no recorder, and never the phone number.
  EXPECT_FALSE(d["attendance"]["people"][1].contains("recorded_by"));
  // Fourteen days ending today, the oldest record a day outside them.
  const json& days = d["charts"]["attendance_14d"];
  ASSERT_EQ(days.size(), 14u);
  // Index i stands for today minus (13 - i), so 12 is yesterday and 13 is today.
  EXPECT_EQ(days[0]["date"], day(-13));
  EXPECT_EQ(days[12]["present"], 1);
  EXPECT_EQ(days[13]["present"], 1);
  // The sum catches a record landing on a wrong day: one present today and one yesterday make 2,
  // and the record of day -14 would make it 3.
  std::int64_t total = 0;
  for (const auto& x : days) total += x["present"].get<std::int64_t>();
  EXPECT_EQ(total, 2);
}

TEST_F(DashboardTest, ReportStatusIsAlwaysOneOfTheFourCodes) {
  const auto add = [&](const std::string& on, const std::string& status) {
    // Inserted directly, without compiling a report, so the status is the one value that matters
    // here.
    app.db().exec(
        "INSERT INTO daily_reports (project_id, report_date, status, summary_json, content_json, compiled_at, "
        "created_at, updated_at) VALUES (?, ?, ?, '{}', '{}', 0, 0, 0)",
        {pid(), on, status});
  };
  // No row for today reads as a status of its own, not as null or an absent field.
  EXPECT_EQ(dashboard(manager)["daily_report"]["status"], "missing");
  add(today, "draft");
  EXPECT_EQ(dashboard(manager)["daily_report"]["status"], "draft");
  // The project has a single report at this point, so filtering by project is enough.
  app.db().exec("UPDATE daily_reports SET status = 'approved' WHERE project_id = ?", {pid()});
  EXPECT_EQ(dashboard(manager)["daily_report"]["status"], "approved");
}

TEST_F(DashboardTest, HseWindowsEndTodayAtLocalMidnight) {
  // Seven days ending today start six days back, so this is the first instant of the short window.
  // One millisecond earlier belongs to the day before.
  const std::int64_t midnight = local_midnight_ms(day(-6));
  write(officer, "hse_event", hse("incident", today));
  // Written now but dated six days back: the given day wins over the creation time.
  write(officer, "hse_event", hse("near_miss", day(-6)));
  write(officer, "hse_event", hse("near_miss"), midnight);        // created at the window's first instant
  write(officer, "hse_event", hse("incident"), midnight - 1);     // the day before: 30 days only
  write(officer, "hse_event", hse("toolbox", day(-29)));
  write(officer, "hse_event", hse("unsafe_condition", day(-30)));  // outside both
  write(officer, "hse_event", hse("incident", day(1)));            // tomorrow: outside both
  const json d = dashboard(officer);
  // The three are today's incident, the near miss dated day -6 and the one created exactly at
  // midnight. The incident one millisecond earlier is left out, hence a single incident.
  EXPECT_EQ(d["hse"]["events_7d"], 3);
  EXPECT_EQ(d["hse"]["incidents_7d"], 1);
  // Thirty days reach back to day -29, so the toolbox event is in and day -30 is out. The
  // incidents are today's and the one just before midnight. A kind with no event still appears, as
  // 0.
  EXPECT_EQ(d["charts"]["hse_30d"],
            json({{"incident", 2}, {"near_miss", 2}, {"unsafe_condition", 0}, {"toolbox", 1}, {"ppe_inspection", 0}}));
}

TEST_F(DashboardTest, SectionsFollowTheReadKeys) {
  // Written without a status, this one is counted as open.
  write(manager, "ncr", {{"title", "ترک"}, {"severity", "minor"}});
  // Two more reports, moved on: one under corrective action, one closed.
  for (const char* state : {"corrective_action", "closed"}) {
    // Both writes use one id, so the second changes the first record instead of adding another.
    // The report is created first and given its state in the second step.
    const std::string id = sync::new_record_id();
    const json f = {{"title", "نشت"}, {"severity", "major"}};
    ASSERT_TRUE(sync::upsert_record(app.db(), pid(), app.user_id(manager), app.clock.now_ms(), "ncr", id, f).accepted());
    json moved = f;
    moved["status"] = state;
    ASSERT_TRUE(sync::upsert_record(app.db(), pid(), app.user_id(manager), app.clock.now_ms(), "ncr", id, moved).accepted());
  }
  write(manager, "equipment", {{"name", "لودر"}, {"status", "repair"}});
  write(manager, "equipment", {{"name", "بیل"}, {"status", "active"}});
  // No stock is ever recorded for the item, so it stands below its minimum of 10 and raises the
  // alert.
  write(manager, "inventory_item", {{"name", "سیمان"}, {"unit", "کیسه"}, {"min_stock", 10}});
  const json m = dashboard(manager);
  EXPECT_EQ(m["inventory"], json({{"alerts", 1}, {"alert_items", {"سیمان"}}}));
  EXPECT_EQ(m["approvals"]["pending"], 0);
  EXPECT_EQ(m["meetings"], json({{"open_action_items", 0}, {"upcoming", 0}}));
  // Open here means not closed: the untouched report and the one under corrective action make 2.
  // The chart below splits the same two by state.
  EXPECT_EQ(m["qc"]["open_ncrs"], 2);
  EXPECT_EQ(m["charts"]["ncr_open"], json({{"open", 1}, {"corrective_action", 1}}));
  EXPECT_EQ(m["equipment"], json({{"total", 2}, {"in_repair", 1}}));
  EXPECT_EQ(m["photos"]["total"], 0);
  EXPECT_TRUE(m.contains("schedule"));
  EXPECT_FALSE(m["schedule"].contains("overall"));  // no plan yet
  // The HSE officer reads no schedule; the client no machines.
  const json o = dashboard(officer);
  // A section the role may not read is left out entirely, so a client tells "no access" from
  // "nothing yet" by the key's presence. The charts drawn from that section go with it.
  EXPECT_FALSE(o.contains("schedule"));
  EXPECT_FALSE(o.contains("inventory"));
  EXPECT_FALSE(o.contains("approvals"));
  EXPECT_FALSE(o["charts"].contains("approvals_by_state"));
  EXPECT_FALSE(o["charts"].contains("s_curve"));
  EXPECT_TRUE(o.contains("equipment"));
  const json c = dashboard(client);
  EXPECT_FALSE(c.contains("equipment"));
  EXPECT_TRUE(c.contains("qc"));
  // Another organisation's user sees nothing of the project.
  const Tokens stranger = app.sign_in("09125555555");
  // The answer is 404 and not 403, so it does not confirm that the project exists.
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + project + "/dashboard", nullptr, stranger.token).status, 404);
}

TEST_F(DashboardTest, ScheduleProgressAndItsSCurve) {
  const auto task = [&](int seq, const std::string& start, const std::string& end, double pc,
                        const std::optional<std::string>& actual_start, const std::optional<std::string>& actual_finish) {
    // An empty optional becomes SQL NULL, which is how an unfinished task is stored. The baseline
    // dates give the planned curve, the actual dates and percentage the real one.
    app.db().exec(
        "INSERT INTO schedule_tasks (project_id, seq, name, baseline_start, baseline_end, percent_complete, "
        "actual_start, actual_finish, created_at, updated_at) VALUES (?, ?, 'کار', ?, ?, ?, ?, ?, 0, 0)",
        {pid(), seq, start, end, pc, actual_start ? store::Value(*actual_start) : store::Value(nullptr),
         actual_finish ? store::Value(*actual_finish) : store::Value(nullptr)});
  };
  // Ten days ending today, half done since its start; a second one finished on its first day.
  task(1, day(-9), today, 50, day(-9), std::nullopt);
  // Both tasks have the same length, so neither outweighs the other and the overall figures are
  // plain averages.
  task(2, day(-9), today, 100, day(-9), day(-9));
  const json d = dashboard(manager);
  // Actual is (50 + 100) ÷ 2 = 75. Both baselines end today, so 100 is planned and the variance is
  // 75 - 100.
  EXPECT_EQ(d["schedule"]["overall"], json({{"actual", 75.0}, {"planned", 100.0}, {"variance", -25.0}}));
  // The first task is the delayed one: its baseline ends today and it is half done.
  EXPECT_EQ(d["schedule"]["delayed"], 1);
  const json& curve = d["charts"]["s_curve"];
  ASSERT_EQ(curve.size(), 10u);
  EXPECT_EQ(curve[0]["date"], day(-9));
  // One day out of ten has passed for both tasks, so 10 percent was planned.
  EXPECT_EQ(curve[0]["planned"], 10.0);
  EXPECT_EQ(curve[0]["actual"], 52.5);  // (100 + 50 × 1 ÷ 10) ÷ 2
  EXPECT_EQ(curve[9]["date"], today);
  // The curve's last point has to agree with the overall actual figure above.
  EXPECT_EQ(curve[9]["actual"], 75.0);
}

TEST_F(DashboardTest, SafetyIndicatorsAndTheirNulls) {
  // The window includes its first day and excludes its last, so it must end tomorrow for today to
  // count.
  const std::string from = day(-10), to = day(1);
  // Nothing recorded: counts 0, every rate null.
  EXPECT_EQ(kpi(from, to), json({{"injury_incidents", 0},
                                 {"near_misses", 0},
                                 {"tbm_rate", nullptr},
                                 {"inspection_avg", nullptr},
                                 {"score_ge90_pct", nullptr}}));
  write(officer, "hse_event", hse("incident", today));
  write(officer, "hse_event", hse("near_miss", day(-2)));
  write(officer, "hse_event", hse("near_miss", day(-11)));  // before the window
  write(officer, "hse_event", hse("near_miss", to));        // the end is exclusive
  // Three working days (an absent-only day does not count), two with a talk.
  for (int n : {0, -1, -2}) write(supervisor, "attendance", {{"worker_name", "علی"}, {"present", true}, {"occurred_on", day(n)}});
  write(supervisor, "attendance", {{"worker_name", "علی"}, {"present", false}, {"occurred_on", day(-3)}});
  write(officer, "tbm_log", {{"log_date", today}, {"topic", "ارتفاع"}, {"attendees", {"علی"}}});
  write(officer, "tbm_log", {{"topic", "برق"}, {"attendees", {"علی"}}}, local_midnight_ms(day(-1)));  // by its creation day
  write(officer, "tbm_log", {{"log_date", day(-3)}, {"topic", "بی‌کار"}, {"attendees", {"علی"}}});     // not a working day
  const auto run = [](std::vector<std::string> statuses) {
    // A run carries no day of its own, so it falls on its creation day, which is today and inside
    // the window.
    json results = json::array();
    for (const auto& s : statuses) results.push_back({{"text", "بند"}, {"status", s}});
    return json{{"template_id", "builtin-scaffolding"}, {"results", results}};
  };
  write(officer, "checklist_run", run({"ok", "ok", "issue", "na"}));  // 66.67
  write(officer, "checklist_run", run({"ok"}));                       // 100
  write(officer, "checklist_run", run({"na", "na"}));                 // no result
  const json k = kpi(from, to);
  // Tomorrow's and day -11's near misses are outside, which leaves one incident and one near miss.
  EXPECT_EQ(k["injury_incidents"], 1);
  EXPECT_EQ(k["near_misses"], 1);
  // Two of three working days had a talk: today by its log date and yesterday by its creation
  // time. 2 ÷ 3 rounds to 66.7.
  EXPECT_EQ(k["tbm_rate"], 66.7);
  // Entries marked na leave the divisor, so the first run scores 2 of 3. The mean is (66.67 + 100)
  // ÷ 2 = 83.3; counting the run with only na as 0 would give 55.6.
  EXPECT_EQ(k["inspection_avg"], 83.3);
  EXPECT_TRUE(k["score_ge90_pct"].is_null());  // no worker has a safety score yet

  // Leaving out the end of the window is refused; no default is taken.
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + project + "/safety/kpi?from=" + from, nullptr, officer.token).status,
            400);
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + project + "/safety/kpi?from=" + from + "&to=" + to, nullptr,
                     app.sign_in("09126666666").token)
                .status,
            404);
}

// Every poll reads windows of days; a query the day indexes do not serve reads a year of
// records each time. The plan is asked with the parameters unbound, as the server prepares it.
TEST_F(DashboardTest, DayWindowsAreReadThroughTheDayIndexes) {
  if (app.db().dialect().engine != store::Engine::sqlite) GTEST_SKIP() << "plans are read from SQLite";
  const struct {
    const char *entity, *field, *index;
  } cases[] = {{"attendance", "occurred_on", "synced_records_occurred_on"},
               {"hse_event", "occurred_on", "synced_records_occurred_on"},
               {"checklist_run", "occurred_on", "synced_records_occurred_on"},
               {"tbm_log", "log_date", "synced_records_log_date"}};
  for (const auto& c : cases) {
    // Nine nulls fill the statement's placeholders. Just the plan is read, so the table needs no
    // records.
    const auto plan = app.db().query("EXPLAIN QUERY PLAN " + records_between_sql(app.db().dialect(), c.entity, c.field),
                                     store::Params(9, nullptr));
    int searches = 0;
    for (const auto& row : plan) {
      const std::string detail = row.text("detail");
      // Keeps plan rows that start with a search of the table aliased s. A full scan of it starts
      // with another word and is skipped here, so it shows up as a missing search in the count
      // below.
      if (detail.rfind("SEARCH s ", 0) != 0) continue;
      ++searches;
      EXPECT_NE(detail.find(c.index), std::string::npos) << c.entity << ": " << detail;
    }
    // The query reaches the table by three searches, and each has to name the expected index.
    EXPECT_EQ(searches, 3) << c.entity;
  }
  // An entity name holding a quote throws instead of yielding a statement.
  EXPECT_THROW(records_between_sql(app.db().dialect(), "x' OR '1", "occurred_on"), std::logic_error);
}

}  // namespace
}  // namespace sv::dashboard
