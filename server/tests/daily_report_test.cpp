/*
 * Follows a daily report from the local day it belongs to, through building, typed texts, approval
 * and locking, to the exported PDF and workbook. The fixture registers the report routes on an
 * app; tests put records in through the sync store, compile a day over the routes and check the
 * answers against those records. Time comes from the app's clock, so a day grows old by advancing
 * it. Day and lock arithmetic is tested by itself, without the app. The export test reads the
 * files back with pdftotext and unzip, which have to be installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "http/url.hpp"
#include "sitelog/daily_report.hpp"
#include "sitelog/daily_report_routes.hpp"
#include "sync/store.hpp"
#include "sync_fixture.hpp"

namespace sv::sitelog {
namespace {

using synctest::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;
using synctest::uuid;

// Part of the detail a locked day's 409 carries. An approved report is refused with 409 too, so
// the status alone can't tell the two apart.
constexpr const char* kLockedWord = "قفل شده";

// What a command prints, for reading exported files back.
std::string command_output(const std::string& command) {
  // The exit status is dropped, and a command that can't start gives an empty string. A missing
  // tool therefore shows up in the caller as expected words not found.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // append takes the count from fread, so zero bytes in the output are kept; a count of 0, at the
  // end or on an error, stops the loop.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

class DailyReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_daily_report_routes(app.router(), app.ctx(), app.objects());
    manager = app.sign_in("09121111111");
    supervisor = app.sign_in("09122222222");
    client = app.sign_in("09123333333");
    // The stranger is signed in but never added to the project, which is why the permission table
    // expects 404 for them and not 403.
    stranger = app.sign_in("09124444444");
    project = app.create_project(manager);
    app.add_member(project, supervisor, "supervisor");
    app.add_member(project, client, "client");
    manager_id = app.user_id(manager);
    // Set once from the app's clock. It does not follow advance_days, so a test that moves the
    // clock has to work out the new day itself.
    today = local_day(app.clock.now_ms());
  }

  std::string reports(const std::string& rest = {}) { return "/api/v1/projects/" + project + "/daily-reports" + rest; }
  std::string day_path(const std::string& day, const std::string& rest = {}) {
    return reports("/" + day + rest);
  }
  Reply call(const std::string& method, const std::string& target, const json& body = nullptr,
             const Tokens* who = nullptr) {
    // manager is read at the time of the call, so calls after advance_days use the fresh token.
    return app.call(method, target, body, (who ? *who : manager).token);
  }
  // Writes straight to the sync store as the manager, without an HTTP push. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void put(const std::string& entity, const std::string& id, const json& fields) {
    auto r = sync::upsert_record(app.db(), std::stoll(project), manager_id, app.clock.now_ms(), entity, id, fields);
    ASSERT_TRUE(r.accepted()) << entity << " " << id << ": " << r.message;
  }
  void worker(int n, const std::string& day, bool present = true, double hours = 8) {
    put("attendance", uuid(n),
        {{"worker_name", "کارگر " + std::to_string(n)},
         {"role", "آرماتوربند"},
         {"present", present},
         {"hours", hours},
         {"occurred_on", day}});
  }
  // Moves the clock on; the manager signs in again, the access token having expired.
  void advance_days(int n) {
    // 24LL makes the product 64 bits wide. Whole days leave the time of day as it was.
    app.clock.advance_s(n * 24LL * 3600);
    manager = app.sign_in(manager.phone);
  }
  void photo(int n, const std::string& taken_at, bool in_report) {
    // The file is uploaded first because the record names its key. taken_at is an instant, unlike
    // the occurred_on day of other records, so the photo's local day has to be worked out from it.
    put("photo", uuid(n),
        {{"media_key", app.upload_photo(project, manager)},
         {"description", "تصویر " + std::to_string(n)},
         {"taken_at", taken_at},
         {"in_report", in_report}});
  }

  // An answer with its bytes as they are, for the exports.
  http::Response fetch(const std::string& target) {
    // Calls the matched handler directly with a request built by hand, so the token header and the
    // path parameters must be filled in before the call.
    http::Request req;
    req.method = "GET";
    req.path = target;
    req.headers["authorization"] = "Bearer " + manager.token;
    auto m = app.router().match(req.method, req.path);
    EXPECT_EQ(m.kind, http::Match::Kind::Found) << target;
    req.params = m.params;
    // Handlers refuse by throwing ApiError. Turning it into a response lets a test check the
    // status of a refused export like that of a good one.
    try {
      return m.route->handler(req);
    } catch (const http::ApiError& e) {
      return http::error(e.status, e.detail);
    }
  }
  std::string save(const std::string& name, const std::string& bytes) {
    const auto path = app.dir() / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command reads it. Binary mode keeps the bytes as they are.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  SyncApp app;
  Tokens manager, supervisor, client, stranger;
  std::string project, today;
  std::int64_t manager_id = 0;
};

TEST(ReportDay, TehranDayAndTheLockRule) {
  // 2026-12-23T20:30:00Z is local midnight starting the 24th.
  const std::int64_t midnight = 1798057800000;
  // Local time is UTC plus 3 h 30 min, or 12,600,000 ms. Instant 0 is 03:30 on 1 January 1970,
  // while -12600001 falls one millisecond before that day's local midnight. That last row needs
  // division that rounds down: rounding toward zero would give 1970-01-01.
  struct Case {
    std::int64_t at;
    const char* day;
  } days[] = {{midnight - 1, "2026-12-23"}, {midnight, "2026-12-24"}, {0, "1970-01-01"}, {-12600001, "1969-12-31"}};
  for (const auto& c : days) EXPECT_EQ(local_day(c.at), c.day) << c.at;

  EXPECT_EQ(local_day_of("2026-12-23T21:00:00.000Z"), "2026-12-24");
  EXPECT_EQ(local_day_of("2026-12-23T12:00:00.000Z"), "2026-12-23");
  // The written offset counts: 00:10+03:30 is 20:40Z on the 23rd, which is the 24th in local time.
  EXPECT_EQ(local_day_of("2026-12-24T00:10:00+03:30"), "2026-12-24");
  // Unreadable text gives no day at all, neither an exception nor a default date.
  EXPECT_EQ(local_day_of("not a time"), std::nullopt);
  EXPECT_EQ(add_days("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(add_days("2025-01-01", -1), "2024-12-31");

  // A day locks at the local midnight that starts its fourth day after.
  struct Lock {
    const char* day;
    std::int64_t now;
    bool locked;
  } locks[] = {
      {"2026-12-20", midnight - 1, false},  // the 23rd, 3 days after
      {"2026-12-20", midnight, true},       // the 24th
      {"2026-12-24", midnight, false},
      {"2026-12-30", midnight, false},  // a day ahead never locks early
  };
  for (const auto& l : locks) {
    EXPECT_EQ(report_locked(l.day, l.now), l.locked) << l.day << " at " << l.now;
    // A stored draft reads as locked purely from its day and the given time.
    EXPECT_EQ(report_status("draft", l.day, l.now), l.locked ? "locked" : "draft");
    // Approval wins over the lock, so this holds for the locked row as well.
    EXPECT_EQ(report_status("approved", l.day, l.now), "approved");
  }
}

TEST_F(DailyReportTest, LifecycleOfADay) {
  // The steps share one report and run in order, each relying on what the ones before left:
  // "approve again" gets its 409 only because "approve" passed.
  struct Step {
    const char* what;
    const char* method;
    const char* rest;
    json body;
    int status;
    const char* report_status;  // expected "status" of the answer, or the text the detail holds
  } steps[] = {
      {"no report yet", "GET", "", nullptr, 404, "گزارشی ساخته نشده"},
      {"texts before a report", "PATCH", "", {{"weather", "آفتابی"}}, 404, "ابتدا گزارش این روز را بسازید"},
      {"approve before a report", "POST", "/approve", nullptr, 404, "گزارشی ساخته نشده"},
      {"build", "POST", "/compile", nullptr, 200, "draft"},
      {"texts", "PATCH", "",
       {{"weather", " آفتابی "}, {"temperature", "۱۹ تا ۳۱"}, {"site_status", "فعال"},
        {"next_day", {"بتن‌ریزی سقف", "  ", "تحویل میلگرد ۱۸"}}, {"decisions", json::array()},
        {"visits", {" بازدید ناظر ", "", nullptr}}},
       200, "draft"},
      {"rebuild", "POST", "/compile", nullptr, 200, "draft"},
      {"approve", "POST", "/approve", nullptr, 200, "approved"},
      {"approve again", "POST", "/approve", nullptr, 409, "پیش‌تر تأیید شده"},
      {"rebuild approved", "POST", "/compile", nullptr, 409, "تأیید شده"},
      {"texts of approved", "PATCH", "", {{"weather", "بارانی"}}, 409, "تأیید شده"},
      {"read approved", "GET", "", nullptr, 200, "approved"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = call(s.method, day_path(today, s.rest), s.body);
    // Stops at the first wrong status, as later steps would then fail only as a consequence.
    ASSERT_EQ(r.status, s.status) << r.body.dump();
    if (s.status == 200) {
      EXPECT_EQ(r.body["status"], s.report_status);
      EXPECT_EQ(r.body["report_date"], today);
      EXPECT_TRUE(r.body["id"].is_string());
      EXPECT_TRUE(r.body["summary"].is_object());
    } else {
      EXPECT_NE(r.detail().find(s.report_status), std::string::npos) << r.detail();
    }
  }

  // The texts typed before the rebuild survived it, trimmed and without empty lines.
  auto r = call("GET", day_path(today));
  EXPECT_EQ(r.body["weather"], "آفتابی");
  EXPECT_EQ(r.body["temperature"], "۱۹ تا ۳۱");
  EXPECT_EQ(r.body["site_status"], "فعال");
  // The next_day list went in with three items, the middle one just spaces, and comes back with
  // two. In visits the empty string and the null are dropped; a number in a list is refused with
  // 400 instead, as BadDaysAndBadTextsAre400 shows.
  EXPECT_EQ(r.body["next_day"], json({"بتن‌ریزی سقف", "تحویل میلگرد ۱۸"}));
  EXPECT_EQ(r.body["decisions"], json::array());
  EXPECT_EQ(r.body["visits"], json({"بازدید ناظر"}));

  // One report however often it was built, and one approval entry in the activity log.
  auto list = call("GET", reports());
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["id"], r.body["id"]);
  EXPECT_EQ(list.body[0]["status"], "approved");
  auto audit = app.db().query(
      "SELECT actor_id, entity_type, entity_id, old_json, new_json FROM audit_log "
      "WHERE project_id = ? AND action = 'daily_report.approve'",
      {std::stoll(project)});
  // approve was called three times: with no report, on the draft, and on the approved report. Only
  // the call that passed is logged.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].integer("actor_id"), manager_id);
  EXPECT_EQ(audit[0].text("entity_type"), "daily_report");
  EXPECT_EQ(audit[0].text("entity_id"), r.body["id"].get<std::string>());
  EXPECT_EQ(json::parse(audit[0].text("new_json"))["status"], "approved");
}

TEST_F(DailyReportTest, ListIsNewestDayFirstWithSummaries) {
  const std::string yesterday = add_days(today, -1), before = add_days(today, -2);
  // Built in the order yesterday, today, the day before, so neither order of creation would pass
  // for the order by day.
  for (const auto& d : {yesterday, today, before}) ASSERT_EQ(call("POST", day_path(d, "/compile")).status, 200);
  auto list = call("GET", reports());
  ASSERT_EQ(list.body.size(), 3u);
  EXPECT_EQ(list.body[0]["report_date"], today);
  EXPECT_EQ(list.body[1]["report_date"], yesterday);
  EXPECT_EQ(list.body[2]["report_date"], before);
  for (const auto& item : list.body) {
    EXPECT_EQ(item["status"], "draft");
    // The total is the number of sections, not of records, so it is 6 even for these days without
    // any.
    EXPECT_EQ(item["summary"]["completeness"]["total"], 6);
  }
}

TEST_F(DailyReportTest, ALockedDayRefusesBuildingApprovingAndTexts) {
  // Four days back is past the lock already, with or without a report.
  auto far = call("POST", day_path(add_days(today, -4), "/compile"));
  EXPECT_EQ(far.status, 409);
  EXPECT_NE(far.detail().find(kLockedWord), std::string::npos) << far.detail();

  // Three days back is the last day still open; a day later it locks.
  const std::string day = add_days(today, -3);
  ASSERT_EQ(call("POST", day_path(day, "/compile")).status, 200);
  // With today the 23rd, day is the 20th. The move brings the clock to the 24th, the fourth day
  // after.
  advance_days(1);
  EXPECT_EQ(call("GET", day_path(day)).body["status"], "locked");
  EXPECT_EQ(call("GET", reports()).body[0]["status"], "locked");
  for (auto [method, rest] : {std::pair{"POST", "/compile"}, {"POST", "/approve"}, {"PATCH", ""}}) {
    SCOPED_TRACE(std::string(method) + rest);
    // PATCH gets a body that would be valid on an open day, so the 409 can only come from the
    // lock.
    auto r = call(method, day_path(day, rest), std::string(method) == "PATCH" ? json{{"weather", "ابری"}} : json());
    EXPECT_EQ(r.status, 409);
    EXPECT_NE(r.detail().find(kLockedWord), std::string::npos) << r.detail();
  }
  // The weather sent in the refused PATCH was not stored, and a locked day can still be read.
  EXPECT_EQ(call("GET", day_path(day)).body["weather"], "");

  // An approved report stays approved, however old.
  const std::string fresh = local_day(app.clock.now_ms());
  // fresh comes from the clock because today is now one day behind. The report has to be approved
  // before the long jump, since a locked day refuses approval.
  ASSERT_EQ(call("POST", day_path(fresh, "/compile")).status, 200);
  ASSERT_EQ(call("POST", day_path(fresh, "/approve")).status, 200);
  advance_days(30);
  EXPECT_EQ(call("GET", day_path(fresh)).body["status"], "approved");
}

TEST_F(DailyReportTest, SummaryCountsTheDaysRecords) {
  const std::string yesterday = add_days(today, -1);
  // Workers 1 and 2 give present_count 2 and 8 + 7.5 = 15.5 hours. Worker 3 is absent but still a
  // row, worker 4 belongs to yesterday, and worker 5 is deleted again before the build; its 8
  // hours would make 23.5.
  worker(1, today, true, 8);
  worker(2, today, true, 7.5);
  worker(3, today, false, 0);
  worker(4, yesterday);  // another day
  worker(5, today);
  ASSERT_TRUE(sync::delete_record(app.db(), std::stoll(project), manager_id, app.clock.now_ms(), "attendance", uuid(5))
                  .accepted());
  put("work_log", uuid(10), {{"location", "طبقه ۳"}, {"description", "آرماتوربندی سقف"}, {"occurred_on", today}});
  put("work_log", uuid(11), {{"description", "قالب‌بندی"}, {"occurred_on", yesterday}});
  // Local day: 21:00Z of yesterday is 00:30 today; 20:00Z today is 23:30 today; 20:30Z is tomorrow.
  photo(20, yesterday + "T21:00:00.000Z", true);
  photo(21, today + "T12:00:00.000Z", true);
  photo(22, today + "T20:00:00.000Z", false);  // not marked for the report
  // 20:30Z is exactly 00:00 of tomorrow, and 20:29Z a day earlier is 23:59 of yesterday, so both
  // edges of the local day are tried. Photos 20 and 21 remain, which gives the count of 2.
  photo(23, today + "T20:30:00.000Z", true);   // tomorrow
  photo(24, yesterday + "T20:29:00.000Z", true);  // yesterday
  put("material_movement", uuid(30), {{"direction", "in"}, {"item_name", "سیمان"}, {"qty", 40}, {"occurred_on", today}});
  // The quantity is sent as text here and must still be read as the number 2.5, which the check on
  // movements[1] confirms.
  put("material_movement", uuid(31), {{"direction", "in"}, {"item_name", "میلگرد"}, {"qty", "2.5"}, {"occurred_on", today}});
  put("material_movement", uuid(32), {{"direction", "out"}, {"item_name", "سیمان"}, {"qty", 5}, {"occurred_on", today}});
  put("material_movement", uuid(33), {{"direction", "in"}, {"qty", 1}, {"occurred_on", yesterday}});
  put("hse_event", uuid(40), {{"kind", "incident"}, {"title", "برخورد"}, {"occurred_on", today}});
  put("hse_event", uuid(41), {{"kind", "near_miss"}, {"title", "سقوط ابزار"}, {"occurred_on", today}});
  // The checklist run and the ncr below are put without an occurred_on and still count for today;
  // the clock has not moved since SetUp.
  put("checklist_run", uuid(50),
      {{"template_id", "builtin-formwork"}, {"results", {{{"text", "تراز قالب"}, {"status", "issue"}}}}});
  put("ncr", uuid(60), {{"title", "کاور ناکافی"}, {"status", "open"}});

  auto r = call("POST", day_path(today, "/compile"));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  // in_count and out_count count movements, not quantities: 40 and 2.5 came in, 5 went out. The
  // work log has no section of its own here, so it adds nothing to the six.
  const json expected = {
      {"completeness", {{"filled", 6}, {"total", 6}, {"empty", json::array()}}},
      {"attendance", {{"present_count", 2}, {"total_hours", 15.5}}},
      {"materials", {{"in_count", 2}, {"out_count", 1}}},
      {"photos", {{"count", 2}}},
      {"checklists", {{"runs", 1}, {"issues", 1}}},
      {"quality", {{"ncrs_opened", 1}}},
      {"safety", {{"events", 2}, {"incidents", 1}}},
  };
  // The whole object is compared, so a key added to the summary has to be added to expected too.
  EXPECT_EQ(r.body["summary"], expected);
  EXPECT_EQ(call("GET", reports()).body[0]["summary"], expected);

  // The stored build holds the rows the exports print.
  const BuiltReport built = build_report(app.db(), std::stoll(project), today);
  // Three rows against a present_count of 2, because the absent worker is kept in the list.
  ASSERT_EQ(built.attendance.size(), 3u);
  EXPECT_EQ(built.attendance[0].worker_name, "کارگر 1");
  ASSERT_EQ(built.works.size(), 1u);
  EXPECT_EQ(built.works[0].id, uuid(10));
  EXPECT_EQ(built.works[0].location, "طبقه ۳");
  ASSERT_EQ(built.movements.size(), 3u);
  EXPECT_DOUBLE_EQ(built.movements[1].quantity, 2.5);
  ASSERT_EQ(built.photos.size(), 2u);
  EXPECT_EQ(built.photos[0].photo.id, uuid(20));  // by time taken
  EXPECT_EQ(built.photos[1].photo.id, uuid(21));
  EXPECT_EQ(built.photos[0].photo.content_type, "image/jpeg");
  EXPECT_FALSE(built.photos[0].media_key.empty());

  // What is stored reads back as it was built.
  const BuiltReport back = built_from_json(to_json(built));
  // Compared as JSON. A field that to_json writes but built_from_json does not read back differs
  // here, unless it holds its default value.
  EXPECT_EQ(to_json(back), to_json(built));
}

TEST_F(DailyReportTest, CompletenessNamesTheEmptySectionsInOrder) {
  worker(1, today, false, 0);  // an absence is still a record of attendance
  auto r = call("POST", day_path(today, "/compile"));
  ASSERT_EQ(r.status, 200);
  // A section counts as filled once it has a record, so the single absence fills attendance. The
  // other five must be listed in this order.
  EXPECT_EQ(r.body["summary"]["completeness"],
            json({{"filled", 1}, {"total", 6}, {"empty", {"materials", "photos", "checklists", "quality", "safety"}}}));
  // total_hours may be stored as 0.0; the JSON library compares integers and floating-point
  // numbers by value, so 0 matches it.
  EXPECT_EQ(r.body["summary"]["attendance"], json({{"present_count", 0}, {"total_hours", 0}}));
}

TEST_F(DailyReportTest, AnApprovedReportIsFrozen) {
  worker(1, today);
  ASSERT_EQ(call("POST", day_path(today, "/compile")).status, 200);
  ASSERT_EQ(call("POST", day_path(today, "/approve")).status, 200);
  // No WHERE is needed, as this test makes a single report. The text is read after approval, as
  // the state that must not change.
  const auto before = app.db().query_one("SELECT content_json FROM daily_reports")->text("content_json");

  worker(2, today);  // a late record of the same day
  auto r = call("GET", day_path(today));
  // Still 1 and not 2, so the answer comes from the content stored at the build and not from the
  // live records.
  EXPECT_EQ(r.body["summary"]["attendance"]["present_count"], 1);
  EXPECT_EQ(call("POST", day_path(today, "/compile")).status, 409);
  // The refused rebuild left the stored text the same, character for character.
  EXPECT_EQ(app.db().query_one("SELECT content_json FROM daily_reports")->text("content_json"), before);
}

TEST_F(DailyReportTest, PermissionTable) {
  // The client's role in this project keeps only the dashboard.
  app.db().exec("INSERT INTO project_roles (project_id, role_key, permissions_json, updated_at) VALUES (?, ?, ?, 0)",
                {std::stoll(project), std::string("client"), std::string(R"(["dashboard.read"])")});
  const std::string yesterday = add_days(today, -1);
  ASSERT_EQ(call("POST", day_path(yesterday, "/compile")).status, 200);
  const std::string weather = "/api/v1/projects/" + project + "/weather/report-fields?day=" + today;

  // Rows run in order and share two reports. The supervisor's PATCH of today works because the row
  // before it built that day, and the manager's approval of yesterday comes last so that the rows
  // above meet a draft. A member without the permission gets 403, someone outside the project 404.
  struct Case {
    const char* who_name;
    const Tokens* who;
    const char* method;
    std::string target;
    int status;
  } cases[] = {
      {"client", &client, "GET", reports(), 403},
      {"client", &client, "GET", day_path(yesterday), 403},
      {"client", &client, "POST", day_path(today, "/compile"), 403},
      {"client", &client, "PATCH", day_path(yesterday), 403},
      {"client", &client, "POST", day_path(yesterday, "/approve"), 403},
      {"client", &client, "GET", weather, 403},
      {"stranger", &stranger, "GET", reports(), 404},
      {"stranger", &stranger, "POST", day_path(today, "/compile"), 404},
      {"stranger", &stranger, "POST", day_path(yesterday, "/approve"), 404},
      {"supervisor", &supervisor, "POST", day_path(yesterday, "/approve"), 403},
      {"supervisor", &supervisor, "POST", day_path(today, "/compile"), 200},
      {"supervisor", &supervisor, "PATCH", day_path(today), 200},
      {"supervisor", &supervisor, "GET", reports(), 200},
      {"supervisor", &supervisor, "GET", weather, 200},
      {"manager", &manager, "POST", day_path(yesterday, "/approve"), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.who_name) + " " + c.method + " " + c.target);
    // PATCH carries an acceptable text, so what decides its status is the person and not the body.
    auto r = call(c.method, c.target, std::string(c.method) == "PATCH" ? json{{"site_status", "فعال"}} : json(), c.who);
    EXPECT_EQ(r.status, c.status) << r.body.dump();
    if (c.status != 200) {
      EXPECT_NE(r.detail(), "<no detail>");
    }
  }
  // The manager's row is the one that approved it, after the client, the stranger and the
  // supervisor were refused.
  EXPECT_EQ(call("GET", day_path(yesterday)).body["status"], "approved");
}

TEST_F(DailyReportTest, BadDaysAndBadTextsAre400) {
  // The entries break different rules. 2026-02-30 has the right shape but is no real day,
  // 2026-1-05 lacks the padding, 2026-12-23x has a character too many, and the last one is written
  // in Persian digits, which the typed texts may contain but a day may not.
  const char* bad_days[] = {"2026-02-30", "2026-13-01", "2026-1-05", "26-12-23", "2026-12-23x", "today", "۲۰۲۶-۱۲-۲۳"};
  for (const char* day : bad_days) {
    for (auto [method, rest] : {std::pair{"GET", ""}, {"POST", "/compile"}, {"POST", "/approve"}, {"PATCH", ""}}) {
      SCOPED_TRACE(std::string(method) + " " + day + rest);
      auto r = call(method, day_path(day, rest), std::string(method) == "PATCH" ? json{{"weather", "آفتابی"}} : json());
      EXPECT_EQ(r.status, 400);
      EXPECT_NE(r.detail().find("YYYY-MM-DD"), std::string::npos) << r.detail();
    }
    // Here the day arrives as a query parameter and not in the path, and the same strings must be
    // refused.
    auto w = call("GET", "/api/v1/projects/" + project + "/weather/report-fields?day=" + day);
    EXPECT_EQ(w.status, 400) << day;
  }
  // None of the refused builds left a report behind.
  EXPECT_EQ(call("GET", reports()).body, json::array());

  // The report has to exist first, or the PATCH requests below would get 404 before their texts
  // mattered.
  ASSERT_EQ(call("POST", day_path(today, "/compile")).status, 200);
  ASSERT_EQ(call("PATCH", day_path(today), {{"weather", "آفتابی"}, {"visits", {"بازدید"}}}).status, 200);
  // detail is the part of the message that names the refused field. The rows try a wrong type, 201
  // characters in one text, 501 in a list item and 101 items in a list. The last body is an array
  // and belongs to no field, so it only has to be refused with some explanation.
  struct Bad {
    json body;
    const char* detail;
  } bad[] = {
      {{{"weather", 31}}, "وضعیت جوی"},
      {{{"temperature", std::string(201, 'x')}}, "دمای هوا"},
      {{{"next_day", "بتن‌ریزی"}}, "روز آتی"},
      {{{"visits", {"بازدید", 3}}}, "بازدیدها"},
      {{{"decisions", {std::string(501, 'x')}}}, "تصمیمات"},
      {{{"decisions", json(std::vector<std::string>(101, "یک"))}}, "تصمیمات"},
      {json::array({"weather"}), ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body.dump().substr(0, 60));
    auto r = call("PATCH", day_path(today), b.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.detail().find(b.detail), std::string::npos) << r.detail();
    EXPECT_NE(r.detail(), "<no detail>");
  }
  // call takes a JSON value and can't send broken text, so the raw request is used and the token
  // header is added by hand.
  auto raw = app.raw("PATCH", day_path(today), "{not json", {{"authorization", "Bearer " + manager.token}});
  EXPECT_EQ(raw.status, 400);
  // Nothing of the refused bodies was kept.
  auto r = call("GET", day_path(today));
  // These are the values from the accepted PATCH, so no refused body replaced them, not even the
  // visits list whose first item was fine.
  EXPECT_EQ(r.body["weather"], "آفتابی");
  EXPECT_EQ(r.body["visits"], json({"بازدید"}));
}

std::string header_of(const http::Response& res, const std::string& name) {
  // Names must match exactly, letter case included, and the first match wins.
  for (const auto& [k, v] : res.headers)
    if (k == name) return v;
  return {};
}

TEST_F(DailyReportTest, ExportsPrintTheApprovedReportAsItWas) {
  // The file names expected below hold this date in both calendars, so a change of the fixture's
  // clock should fail here first.
  ASSERT_EQ(today, "2026-12-23");  // the fixture's clock; its Jalali day is 1405/10/02
  put("attendance", uuid(1), {{"worker_name", "حسن رضایی"}, {"role", "آهنگر"}, {"hours", 8}, {"occurred_on", today}});
  put("work_log", uuid(2), {{"location", "محور الف"}, {"description", "بتن‌ریزی فونداسیون"}, {"occurred_on", today}});
  ASSERT_EQ(call("POST", day_path(today, "/compile")).status, 200);
  ASSERT_EQ(call("PATCH", day_path(today), {{"visits", {"بازدید ناظر شهرداری"}}}).status, 200);
  ASSERT_EQ(call("POST", day_path(today, "/approve")).status, 200);
  // Put after the approval, so this name and role must appear in neither export; not_printed looks
  // for them.
  put("attendance", uuid(3), {{"worker_name", "مهدی کریمی"}, {"role", "جوشکار"}, {"hours", 8}, {"occurred_on", today}});

  // The PDF counts workers by role; the workbook lists them by name too.
  struct Format {
    const char* ext;
    const char* type;
    const char* magic;
    std::vector<std::string> printed, not_printed;
  } formats[] = {{"pdf", "application/pdf", "%PDF-", {"آهنگر", "محور الف", "بازدید ناظر شهرداری"}, {"جوشکار"}},
                 {"xlsx",
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                  "PK",
                  {"رضایی", "آهنگر", "محور الف", "بازدید ناظر شهرداری"},
                  {"کریمی", "جوشکار"}}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.ext);
    auto res = fetch(day_path(today, std::string("/") + f.ext));
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.content_type, f.type);
    // rfind with position 0 tests only the very start of the body. A workbook is a zip archive,
    // hence PK.
    EXPECT_EQ(res.body.rfind(f.magic, 0), 0u);
    const std::string disposition = header_of(res, "Content-Disposition");
    EXPECT_NE(disposition.find(std::string("attachment; filename=\"daily-report-2026-12-23.") + f.ext + "\""),
              std::string::npos)
        << disposition;
    const auto star = disposition.find("filename*=UTF-8''");
    ASSERT_NE(star, std::string::npos) << disposition;
    // 17 is the length of filename*=UTF-8'' and everything after it is decoded, so this parameter
    // has to stay the last in the header. The decoded name carries the Jalali date in Persian
    // digits.
    EXPECT_EQ(http::decode_path(disposition.substr(star + 17)),
              std::string("گزارش-روزانه-۱۴۰۵-۱۰-۰۲.") + f.ext);

    const std::string file = save(std::string("report.") + f.ext, res.body);
    // A workbook's text can sit in the shared strings or in the sheets, so both are printed. The
    // pattern for the sheets is matched by unzip inside the archive; the shell passes it on as it
    // is unless such files exist in the working directory.
    const std::string text = std::string(f.ext) == "pdf"
                                 ? command_output("pdftotext -layout '" + file + "' -")
                                 : command_output("unzip -p '" + file + "' xl/sharedStrings.xml xl/worksheets/*.xml");
    for (const auto& word : f.printed) EXPECT_NE(text.find(word), std::string::npos) << word;
    for (const auto& word : f.not_printed) EXPECT_EQ(text.find(word), std::string::npos) << word;  // came later
  }

  auto missing = fetch(day_path(add_days(today, -1), "/pdf"));
  // Yesterday was never built, and an export does not build it on the way.
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("گزارشی ساخته نشده"), std::string::npos);
}

TEST_F(DailyReportTest, PhotoBytesComeFromTheObjectStore) {
  photo(1, today + "T12:00:00.000Z", true);
  photo(2, today + "T13:00:00.000Z", true);
  photo(3, today + "T14:00:00.000Z", true);
  ASSERT_EQ(call("POST", day_path(today, "/compile")).status, 200);
  BuiltReport built =
      built_from_json(json::parse(app.db().query_one("SELECT content_json FROM daily_reports")->text("content_json")));
  // Checked before the photos are used by index below; they are in order of time taken, so index 1
  // is the 13:00 photo.
  ASSERT_EQ(built.photos.size(), 3u);

  // The second photo's file is gone; the third names a key of another project.
  std::filesystem::remove(app.objects().dir() / built.photos[1].media_key);
  auto other = app.sign_in("09125555555");
  // Only this copy in memory gets the foreign key. The stored report keeps its own, so the exports
  // at the end meet just the deleted file.
  built.photos[2].media_key = app.upload_photo(app.create_project(other, "دیگری"), other);

  ReportDocument doc = to_document(built, {}, {}, today, "approved");
  fill_photo_bytes(doc, built, app.db(), std::stoll(project), app.objects().dir());
  // The first photo gives back its uploaded bytes. A deleted file and a key of another project
  // both leave bytes empty without stopping the rest, and the photos keep their places in the
  // document.
  EXPECT_EQ(doc.photos[0].bytes, "\xff\xd8\xff\xd9");
  EXPECT_EQ(doc.photos[1].bytes, "");
  EXPECT_EQ(doc.photos[2].bytes, "");

  // Undecodable and missing images leave the exports whole.
  EXPECT_EQ(fetch(day_path(today, "/pdf")).status, 200);
  EXPECT_EQ(fetch(day_path(today, "/xlsx")).status, 200);
}

}  // namespace
}  // namespace sv::sitelog
