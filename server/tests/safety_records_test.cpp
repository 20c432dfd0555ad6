/*
 * Checks hse_event, ncr, checklist_run, ppe_issue and tbm_log records from request to stored data.
 * The tests cover which field values are refused, which ones the server repairs or works out
 * itself, which roles may read or write, and on which day a record counts in the daily report.
 * Records arrive by REST or by device push, and the two differ in places, such as who dates the
 * return of equipment. Days and completion times come from the test clock in app, so a test that
 * moves it must allow for expired tokens and a new today().
 */
#include <gtest/gtest.h>

#include "safety_fixture.hpp"
#include "sitelog/daily_report.hpp"
#include "sync/store.hpp"

namespace sv::safety {
namespace {

using safetytest::change;
using safetytest::json;
using safetytest::Reply;
using safetytest::Tokens;
using safetytest::uuid;

class SafetyRecordsTest : public safetytest::SafetyTest {
 protected:
  // Gives null for a record that does not exist, which lets a test prove that a refused change
  // stored nothing.
  json stored(const std::string& entity, const std::string& id) {
    auto rec = sync::get_record(app.db(), pid(), entity, id);
    return rec ? rec->data : json(nullptr);
  }
  // Follows the test clock, so its value changes after advance_days; a day that must stay fixed
  // has to be kept in a variable.
  std::string today() { return sitelog::local_day(app.clock.now_ms()); }
  // Access tokens do not outlive a jump of the clock: everyone signs in again.
  void advance_days(int days) {
    // The clock takes seconds, so two days are 172800.
    app.clock.advance_s(days * 86400LL);
    // The pointers let each fixture member be replaced in place, so later calls pick up the new
    // tokens by themselves. The stranger is not in the list and keeps the token from before the
    // jump.
    for (auto* t : {&manager, &officer, &engineer, &client}) *t = app.sign_in(t->phone);
  }
};

// One result is fine and one is an issue, so the server works out the status "issues" for this
// run. The daily report test relies on that for its counts.
const json kRun = {{"template_id", "builtin-formwork"},
                   {"location", "بلوک B"},
                   {"results", {{{"text", "تراز"}, {"status", "ok"}}, {{"text", "درز"}, {"status", "issue"}}}}};

// Works on a copy of base and replaces whole top-level values, so an array in extra takes the
// place of the old one and is not merged. A null in extra is stored as an explicit null and does
// not remove the key. The ppe_issue cases depend on that: a missing qty becomes 1, while a null
// qty stays null.
json with(json base, const json& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = *it;
  return base;
}

// The rules every write of these records passes, told by a push: the refusal's text, or
// none and the stored fields the rule makes.
TEST_F(SafetyRecordsTest, FieldRulesAndRepairs) {
  const json event{{"kind", "near_miss"}, {"title", "سقوط ابزار"}};
  const json issue{{"worker_name", "علی"}, {"item", "کلاه ایمنی"}, {"issued_on", "2026-12-20"}};
  const json talk{{"topic", "کار زیر بار معلق"}};
  // A case with a message is a refusal and its expect is not looked at. A case without one must be
  // created, and only the fields named in expect are compared.
  struct Case {
    const char* entity;
    json fields;
    const char* message;
    json expect;  // fields the stored record must hold
  };
  // The accepted cases show what the server derives. Blank whys are dropped but the rest keep
  // their spaces, while attendees are trimmed as well. has_report follows the content: true is
  // stored as false when no report field came with it, and injury_type alone does not count as a
  // report. A run's status comes from its results, so a claimed "passed" with one issue becomes
  // "issues", and a single "na" gives "passed". attendee_count is the length of the cleaned list,
  // 2 here and not the 10 that was sent.
  const Case cases[] = {
      {"hse_event", {{"title", "x"}}, "«نوع» لازم است", nullptr},
      {"hse_event", with(event, {{"kind", "fire"}}), "«نوع» نامعتبر است", nullptr},
      {"hse_event", with(event, {{"severity", "extreme"}}), "«شدت» نامعتبر است", nullptr},
      {"hse_event", with(event, {{"whys", {"۱", "۲", "۳", "۴", "۵", "۶"}}}), "«تحلیل ۵ چرا» حداکثر ۵ مورد دارد", nullptr},
      {"hse_event", with(event, {{"whys", {1}}}), "«تحلیل ۵ چرا» باید فهرستی از متن‌ها باشد", nullptr},
      {"hse_event", with(event, {{"corrective_due", "1403/10/01"}}), "«مهلت» باید روزی به شکل YYYY-MM-DD باشد", nullptr},
      {"hse_event", with(event, {{"severity", ""}, {"has_report", true}, {"whys", {"  ", "عجله ", "", "تور"}}}), nullptr,
       {{"severity", nullptr}, {"has_report", true}, {"whys", {"عجله ", "تور"}}}},
      {"hse_event", with(event, {{"has_report", true}}), nullptr, {{"has_report", false}, {"whys", json::array()}}},
      {"hse_event", {{"kind", "unsafe_condition"}, {"title", "چاله"}, {"injury_type", "x"}}, nullptr, {{"has_report", false}}},
      {"ncr", {{"title", "x"}, {"severity", "huge"}}, "«شدت» نامعتبر است", nullptr},
      {"ncr", {{"title", "x"}, {"due_date", "tomorrow"}}, "«مهلت» باید روزی به شکل YYYY-MM-DD باشد", nullptr},
      {"ncr", {{"title", "x"}, {"severity", ""}, {"number", 40}}, nullptr, {{"severity", "minor"}, {"status", "open"}}},
      {"checklist_run", with(kRun, {{"template_id", "builtin-nothing"}}), "چک‌لیستِ این اجرا پیدا نشد", nullptr},
      {"checklist_run", with(kRun, {{"results", {{{"text", "تراز"}, {"status", "bad"}}}}}), "«نتیجهٔ بند» نامعتبر است",
       nullptr},
      {"checklist_run", with(kRun, {{"results", {{{"status", "ok"}}}}}), "«متن بند» لازم است", nullptr},
      {"checklist_run", with(kRun, {{"status", "passed"}, {"template_name", "جعلی"}, {"completed_at", "2020-01-01"}}),
       nullptr, {{"status", "issues"}, {"template_name", "کنترل قالب‌بندی"}, {"completed_at", iso_utc(app.clock.now_ms())}}},
      {"checklist_run", with(kRun, {{"results", {{{"text", "تراز"}, {"status", "na"}, {"note", ""}}}}}), nullptr,
       {{"status", "passed"}, {"results", {{{"text", "تراز"}, {"status", "na"}}}}}},
      {"ppe_issue", {{"item", "کلاه"}, {"returned", true}}, "«نام گیرنده» لازم است", nullptr},
      {"ppe_issue", with(issue, {{"qty", 0}}), "«تعداد» باید عددی صحیح از ۱ به بالا باشد", nullptr},
      {"ppe_issue", with(issue, {{"qty", 1.5}}), "«تعداد» باید عددی صحیح از ۱ به بالا باشد", nullptr},
      {"ppe_issue", issue, nullptr, {{"qty", 1}, {"returned", false}, {"returned_on", nullptr}}},
      {"ppe_issue", with(issue, {{"qty", nullptr}}), nullptr, {{"qty", nullptr}}},
      {"tbm_log", {{"topic", " "}}, "«موضوع و خطرات» لازم است", nullptr},
      {"tbm_log", with(talk, {{"attendees", {"علی", 3}}}), "«حاضران» باید فهرستی از متن‌ها باشد", nullptr},
      {"tbm_log", with(talk, {{"attendees_json", R"([" علی ", "", "رضا"])"}, {"attendee_count", 10}}), nullptr,
       {{"attendees", {"علی", "رضا"}}, {"attendee_count", 2}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + " " + c.fields.dump());
    // A fresh id for each case makes every push a create; a reused id would be handled as a change
    // to an earlier record.
    const std::string id = uuid(++n);
    // The accepted cases show that a manager may push all five entities, so a refusal here comes
    // from the field rules and not from the role.
    Reply r = app.push(project, manager, {change(c.entity, id, c.fields)});
    const json& res = r.body["results"][0];
    if (c.message) {
      EXPECT_EQ(res["status"], "invalid");
      EXPECT_EQ(res.value("message", ""), c.message);
      EXPECT_TRUE(stored(c.entity, id).is_null());
    } else {
      // Stops the test at once, because without a created record the comparison below would have
      // no fields to read.
      ASSERT_EQ(res["status"], "created") << res.dump();
      const json data = stored(c.entity, id);
      // data is const, and reading a missing key from a const json is not allowed, so a field
      // listed in expect must be present in the stored record even when its expected value is
      // null.
      for (auto it = c.expect.begin(); it != c.expect.end(); ++it) EXPECT_EQ(data[it.key()], *it) << it.key();
    }
  }
  // The refused NCR took no number: the accepted one is the first.
  EXPECT_EQ(call("GET", "/ncrs").body[0]["number"], 1);
}

// An event starts without a report, and the first save of report fields turns has_report on. Each
// save of the whys replaces the whole list, so nothing of an earlier answer remains in a later
// one.
TEST_F(SafetyRecordsTest, IncidentReportSavesReplaceTheWhysAndTheLatestStands) {
  auto created = call("POST", "/hse-events", {{"kind", "near_miss"}, {"title", "سقوط ابزار"}}, &officer);
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string id = created.body["id"];
  EXPECT_EQ(created.body["has_report"], false);
  EXPECT_EQ(audit_count("hse_event.create", id), 1);

  auto report = call("PATCH", "/hse-events/" + id,
                     {{"people_involved", "رضا"}, {"whys", {"عجله", "", "نبود تور"}}, {"corrective_due", "2026-12-30"}},
                     &officer);
  ASSERT_EQ(report.status, 200) << report.detail();
  EXPECT_EQ(report.body["has_report"], true);
  EXPECT_EQ(report.body["whys"], (json{"عجله", "نبود تور"}));
  EXPECT_EQ(audit_count("hse_event.update", id), 1);

  // Two offline saves of the report, then the older one arrives again: the newer stands.
  const json older = change("hse_event", id, {{"whys_json", R"(["الف"])"}}, 5);
  // The trailing 5 and 6 order the two saves. When 5 arrives again after 6 has been stored it is
  // skipped, and the list keeps the two entries of 6. The whys travel here as JSON text in
  // whys_json, and they are read back as a plain list under whys.
  const json newer = change("hse_event", id, {{"whys_json", R"(["ب","پ"])"}}, 6);
  EXPECT_EQ(app.results(app.push(project, officer, {older, newer}))[id]["status"], "updated");
  EXPECT_EQ(app.push(project, officer, {older}).body["results"][0]["status"], "skipped");
  auto listed = call("GET", "/hse-events?kind=near_miss", nullptr, &client);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["whys"], (json{"ب", "پ"}));
  // A known kind without events gives an empty list, while an unknown kind is an error, so a
  // mistyped filter cannot pass for "nothing found".
  EXPECT_EQ(call("GET", "/hse-events?kind=incident").body.size(), 0u);
  EXPECT_EQ(call("GET", "/hse-events?kind=fire").status, 400);

  EXPECT_EQ(call("PATCH", "/hse-events/" + uuid(77), {{"whys", json::array()}}, &officer).status, 404);
  // One entry over the limit of five. The refusal carries the same text as the pushed case in
  // FieldRulesAndRepairs.
  auto six = call("PATCH", "/hse-events/" + id, {{"whys", {"1", "2", "3", "4", "5", "6"}}}, &officer);
  EXPECT_EQ(six.status, 400);
  EXPECT_EQ(six.detail(), "«تحلیل ۵ چرا» حداکثر ۵ مورد دارد");
}

TEST_F(SafetyRecordsTest, ChecklistTemplatesAndRuns) {
  // Both items are blank, so cleaning leaves an empty list, and a template needs at least one
  // item.
  auto empty = call("POST", "/checklist-templates", {{"name", "نصب پنجره"}, {"items", {"  ", ""}}}, &engineer);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.detail(), "حداقل یک بند بنویسید");
  auto made = call("POST", "/checklist-templates",
                   {{"name", "نصب پنجره"}, {"category", "نازک‌کاری"}, {"items", {" کنترل تراز ", "", "کنترل درزبندی"}},
                    {"source", "builtin"}},
                   &engineer);
  ASSERT_EQ(made.status, 201) << made.detail();
  EXPECT_EQ(made.body["items"], (json{"کنترل تراز", "کنترل درزبندی"}));
  // The request claimed "builtin", but the server sets the source itself, so a project's template
  // cannot pose as one from the library.
  EXPECT_EQ(made.body["source"], "custom");
  const std::string tid = made.body["id"];
  EXPECT_EQ(audit_count("checklist_template.create", tid), 1);

  auto list = call("GET", "/checklist-templates", nullptr, &engineer).body;
  // Needs one library template and the one just made; with fewer, the first and last entries
  // checked below could be the same or absent.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0]["source"], "builtin");
  EXPECT_EQ(list.back()["id"], tid);  // the library first, then the project's own

  // The run answers only one of the template's two items and is still accepted. The template's
  // name is copied into the run by the server, and the completion time equals the clock's present
  // value because the test clock has not moved since the call.
  auto run = call("POST", "/checklist-runs",
                  {{"template_id", tid}, {"location", "طبقه ۲"},
                   {"results", {{{"text", "کنترل تراز"}, {"status", "issue"}, {"note", "۲ میلی‌متر"}}}}},
                  &engineer);
  ASSERT_EQ(run.status, 201) << run.detail();
  EXPECT_EQ(run.body["status"], "issues");
  EXPECT_EQ(run.body["template_name"], "نصب پنجره");
  EXPECT_EQ(run.body["completed_at"], iso_utc(app.clock.now_ms()));
  EXPECT_EQ(audit_count("checklist_run.create", run.body["id"]), 1);

  // A device may not write templates, and a run names a template of its own project.
  EXPECT_EQ(app.push(project, engineer, {change("checklist_template", uuid(1), {{"name", "x"}, {"items", {"y"}}})})
                .body["results"][0]["status"],
            "read_only");
  auto theirs = app.call("POST", "/api/v1/projects/" + other_project + "/checklist-runs",
                         {{"template_id", tid}, {"results", json::array()}}, stranger.token);
  // tid does exist, but in another project, and the answer is the same as for an unknown template.
  EXPECT_EQ(theirs.status, 400);
  EXPECT_EQ(theirs.detail(), "چک‌لیستِ این اجرا پیدا نشد");

  // A run queued offline keeps its completion time when changed later, and counts on its day.
  app.clock.advance_s(60);
  EXPECT_EQ(app.push(project, engineer, {change("checklist_run", uuid(2), with(kRun, {{"occurred_on", "2026-12-01"}}))})
                .body["results"][0]["status"],
            "created");
  const json first_time = stored("checklist_run", uuid(2))["completed_at"];
  // Moves the clock between the create and the change. Without this step a completion time wrongly
  // set again would have the same value as the first, and the comparison below could not tell.
  app.clock.advance_s(60);
  app.push(project, engineer, {change("checklist_run", uuid(2), {{"location", "بلوک C"}}, 2)});
  EXPECT_EQ(stored("checklist_run", uuid(2))["completed_at"], first_time);
}

// Follows one issued line through return, repeated return and undo over REST, then tries return
// days sent by devices. An issue always starts as not returned, so the returned and returned_on
// fields sent with the create have no effect.
TEST_F(SafetyRecordsTest, ProtectiveEquipmentReturns) {
  auto issued = call("POST", "/safety/ppe-issues",
                     {{"worker_name", "علی"}, {"item", "کلاه ایمنی"}, {"issued_on", "2026-12-01"}, {"returned", true},
                      {"returned_on", "2026-12-02"}},
                     &officer);
  ASSERT_EQ(issued.status, 201) << issued.detail();
  const std::string id = issued.body["id"];
  EXPECT_EQ(issued.body["qty"], 1);
  EXPECT_EQ(issued.body["returned"], false);
  EXPECT_EQ(call("GET", "/safety/ppe-issues?returned=false", nullptr, &client).body.size(), 1u);
  EXPECT_EQ(call("GET", "/safety/ppe-issues?returned=true").body.size(), 0u);
  EXPECT_EQ(call("GET", "/safety/ppe-issues?returned=maybe").status, 400);

  // Online the server dates the return; a second return keeps the first day; undo clears it.
  auto back = call("PATCH", "/safety/ppe-issues/" + id, {{"returned", true}, {"returned_on", "2020-01-01"}}, &officer);
  EXPECT_EQ(back.body["returned_on"], today());
  // Puts two days between the returns, so the kept first day is today() minus 2 and differs from
  // the day a fresh return would get. It also signs everyone in again, which the calls below need.
  advance_days(2);
  EXPECT_EQ(call("PATCH", "/safety/ppe-issues/" + id, {{"returned", true}}, &officer).body["returned_on"],
            sitelog::add_days(today(), -2));
  EXPECT_EQ(call("PATCH", "/safety/ppe-issues/" + id, {{"returned", false}}, &officer).body["returned_on"], nullptr);
  EXPECT_EQ(call("GET", "/safety/ppe-issues?returned=true").body.size(), 0u);
  // The engineer may not record a return, though the line exists; the officer's request for an
  // unknown line gives 404.
  EXPECT_EQ(call("PATCH", "/safety/ppe-issues/" + id, {{"returned", true}}, &engineer).status, 403);
  EXPECT_EQ(call("PATCH", "/safety/ppe-issues/" + uuid(50), {{"returned", true}}, &officer).status, 404);

  // Pushed returns keep the device's day when it can be true, else take the server's.
  const json line{{"worker_name", "رضا"}, {"item", "دستکش"}, {"issued_on", sitelog::add_days(today(), -3)}};
  // The lines are issued three days ago. A return dated yesterday or tomorrow is kept, while one
  // two days ahead, one four days back and a text that is no day are all replaced by today(). The
  // table is built after the clock jump, so its days match the ones the server sees.
  const struct {
    std::string device_day, stored_day;
  } returns[] = {
      {sitelog::add_days(today(), -1), sitelog::add_days(today(), -1)},
      {sitelog::add_days(today(), 1), sitelog::add_days(today(), 1)},   // a device ahead of the server's zone
      {sitelog::add_days(today(), 2), today()},                         // a wrong clock
      {sitelog::add_days(today(), -4), today()},                        // before the issue
      {"not a day", today()},
  };
  int n = 10;
  for (const auto& r : returns) {
    const std::string lid = uuid(++n);
    // The line has to be stored before its return, as the return carries only the two return
    // fields and depends on the rest being there.
    app.push(project, officer, {change("ppe_issue", lid, line)});
    auto res = app.push(project, officer,
                        {change("ppe_issue", lid, {{"returned", true}, {"returned_on", r.device_day}}, 2)});
    // A day that cannot be true is no reason to refuse: the return itself is accepted and only its
    // date is replaced.
    EXPECT_EQ(res.body["results"][0]["status"], "updated") << r.device_day;
    EXPECT_EQ(stored("ppe_issue", lid)["returned_on"], r.stored_day) << r.device_day;
  }
  // A return of a line never issued is refused.
  auto ghost = app.push(project, officer, {change("ppe_issue", uuid(40), {{"returned", true}, {"returned_on", today()}})});
  EXPECT_EQ(ghost.body["results"][0]["status"], "invalid");
}

// Names are trimmed and blank ones dropped before counting, so four entries with a claimed count
// of 9 end as two names and a count of 2. The pushed side of this rule is the last tbm_log case in
// FieldRulesAndRepairs.
TEST_F(SafetyRecordsTest, ToolboxTalkAttendeesAreCleanedOnBothRoutes) {
  auto r = call("POST", "/safety/tbm",
                {{"topic", "خطر کار زیر بار معلق"}, {"attendees", {" علی ", "", "  ", "رضا"}}, {"attendee_count", 9}},
                &officer);
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_EQ(r.body["attendees"], (json{"علی", "رضا"}));
  EXPECT_EQ(r.body["attendee_count"], 2);
  EXPECT_EQ(audit_count("tbm_log.create", r.body["id"]), 1);
  EXPECT_EQ(call("POST", "/safety/tbm", {{"topic", ""}}, &officer).detail(), "«موضوع و خطرات» لازم است");
  EXPECT_EQ(call("GET", "/safety/tbm", nullptr, &client).body.size(), 1u);
}

TEST_F(SafetyRecordsTest, PermissionTable) {
  const json event{{"kind", "toolbox"}, {"title", "جلسه"}};
  const json issue{{"worker_name", "علی"}, {"item", "کفش"}};
  struct Row {
    const char* method;
    std::string rest;
    json body;
    const Tokens* who;
    int status;
  };
  // The write bodies are acceptable ones, so a 403 comes from the role and not from the content. A
  // member of the project without the right gets 403, while the stranger gets 404, as if the
  // project did not exist. The rows run in order against one project and earlier writes remain, so
  // only the status is compared.
  const Row rows[] = {
      {"GET", "/hse-events", nullptr, &client, 200},
      {"POST", "/hse-events", event, &engineer, 403},
      {"POST", "/hse-events", event, &officer, 201},
      {"GET", "/safety/config", nullptr, &client, 200},
      {"PUT", "/safety/config", json::object(), &officer, 403},
      {"PUT", "/safety/config", json::object(), &manager, 200},
      {"GET", "/safety/events", nullptr, &engineer, 200},
      {"GET", "/safety/scorecard?from=2026-12-01&to=2027-01-01", nullptr, &client, 200},
      {"GET", "/ncrs", nullptr, &client, 200},
      {"POST", "/ncrs", {{"title", "x"}}, &client, 201},
      {"GET", "/checklist-templates", nullptr, &client, 403},
      {"POST", "/checklist-runs", kRun, &client, 403},
      {"POST", "/checklist-runs", kRun, &engineer, 201},
      {"GET", "/safety/ppe-issues", nullptr, &client, 200},
      {"POST", "/safety/ppe-issues", issue, &engineer, 403},
      {"POST", "/safety/ppe-issues", issue, &officer, 201},
      {"GET", "/safety/tbm", nullptr, &client, 200},
      {"POST", "/safety/tbm", {{"topic", "x"}}, &client, 403},
      {"GET", "/hse-events", nullptr, &stranger, 404},
  };
  for (const Row& r : rows) {
    auto reply = call(r.method, r.rest, r.body, r.who);
    EXPECT_EQ(reply.status, r.status) << r.method << " " << r.rest << ": " << reply.detail();
  }
}

// Spreads records over two days, some with an occurred_on and some without. Those without one
// count on the day they are recorded, and a record dated yesterday counts there although it
// arrives today. Today then has two events, of which one is an incident, and yesterday has one
// event that is an incident.
TEST_F(SafetyRecordsTest, DailyReportCountsTheseRecordsByTheirDay) {
  const std::string day = today(), yesterday = sitelog::add_days(today(), -1);
  call("POST", "/checklist-runs", kRun, &engineer);
  app.push(project, engineer,
           {change("checklist_run", uuid(1), with(kRun, {{"occurred_on", yesterday}})),
            change("ncr", uuid(2), {{"title", "ترک"}, {"status", "open"}, {"occurred_on", yesterday}})});
  call("POST", "/ncrs", {{"title", "کاور"}});
  call("POST", "/hse-events", {{"kind", "incident"}, {"title", "برخورد"}, {"occurred_on", day}}, &officer);
  call("POST", "/hse-events", {{"kind", "near_miss"}, {"title", "لغزش"}}, &officer);
  call("POST", "/hse-events", {{"kind", "incident"}, {"title", "دیروز"}, {"occurred_on", yesterday}}, &officer);

  // Uses EXPECT and not ASSERT because the lambda returns a value, and a fatal assertion only
  // compiles in a function returning void.
  auto summary = [&](const std::string& d) {
    auto r = app.call("POST", path("/daily-reports/" + d + "/compile"), nullptr, manager.token);
    EXPECT_EQ(r.status, 200) << r.detail();
    return r.body["summary"];
  };
  const json s = summary(day);
  // Compares the whole object, so a new counter in this section makes the test fail until it is
  // listed here.
  EXPECT_EQ(s["checklists"], (json{{"runs", 1}, {"issues", 1}}));
  EXPECT_EQ(s["quality"], (json{{"ncrs_opened", 1}}));
  EXPECT_EQ(s["safety"], (json{{"events", 2}, {"incidents", 1}}));
  const json y = summary(yesterday);
  EXPECT_EQ(y["checklists"], (json{{"runs", 1}, {"issues", 1}}));
  EXPECT_EQ(y["quality"], (json{{"ncrs_opened", 1}}));
  EXPECT_EQ(y["safety"], (json{{"events", 1}, {"incidents", 1}}));
}

}  // namespace
}  // namespace sv::safety
