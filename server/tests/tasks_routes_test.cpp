/*
 * Checks the task routes through HTTP-style calls: creating, listing, ticking, editing and
 * deleting, and who may do each. Every test starts from the team that PlanningApp sets up and acts
 * as one of its users by choosing a token. Tasks are made through the API, except those of a
 * meeting, which are inserted into the table directly. Time comes from the app's clock, which the
 * tests move by hand where order or a finish time matters.
 */
#include <gtest/gtest.h>

#include "tasks_fixture.hpp"

namespace sv::tasks {
namespace {

using taskstest::json;
using taskstest::PlanningApp;
using taskstest::Reply;
using taskstest::Tokens;

// gtest makes a new fixture object for each test, so the server, users and project are set up
// afresh and counts such as one notification or one task hold whatever ran before.
class TasksTest : public ::testing::Test {
 protected:
  // Gives a complete task body with the optional fields null. Keys in extra overwrite the
  // defaults, the title included, so a case can put one bad value into an otherwise valid body. In
  // a PATCH the nulls matter as well: they clear what the task held.
  json fields(const std::string& title, json extra = json::object()) {
    json f = {{"title", title}, {"description", nullptr}, {"assignee_user_id", nullptr},
              {"assignee", nullptr}, {"due_date", nullptr}, {"priority", "normal"}};
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
  }
  // Acts as the manager unless another user's tokens are passed.
  Reply create(const json& body, const Tokens* t = nullptr) { return app.at("POST", "/tasks", t ? *t : app.manager, body); }
  std::string make(const std::string& title, json extra = json::object()) {
    auto r = create(fields(title, std::move(extra)));
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // Keeps the order of the reply, so comparing the result with a vector checks the sorting as well
  // as the filter. The query is appended as it stands and needs its own question mark.
  std::vector<std::string> titles(const std::string& query, const Tokens& t) {
    auto r = app.at("GET", "/tasks" + query, t);
    EXPECT_EQ(r.status, 200) << r.detail();
    std::vector<std::string> out;
    for (const auto& x : r.body) out.push_back(x["title"]);
    return out;
  }
  // An action item of a meeting, as the meetings area writes it.
  std::string seed_meeting_task(const std::string& title) {
    // Written by SQL because the item must have source 'meeting' and a meeting_id. The project id
    // is text in the API but a number in the table, hence stoll here and to_string on the way
    // back.
    auto row = app.db().query_one(
        "INSERT INTO tasks (project_id, source, meeting_id, title, assignee, due_date, priority, status, created_at, "
        "updated_at) VALUES (?, 'meeting', 7, ?, 'پیمانکار نما', '2026-12-01', 'normal', 'open', 1, 1) RETURNING id",
        {std::stoll(app.project), title});
    return std::to_string(row->integer("id"));
  }

  PlanningApp app;
};

// The manager creates the task for sup1, so one notification is due and its link must lead to this
// very task. The free-text assignee is kept beside the user id and does not replace it.
TEST_F(TasksTest, CreateAnswersTheTaskAndNotifiesAnotherAssignee) {
  const std::string sup1 = app.user_id(app.sup1);
  auto r = create(fields("تحویل میلگرد انبار", {{"assignee_user_id", sup1}, {"due_date", "2026-12-30"},
                                                 {"priority", "high"}, {"assignee", "سرکارگر"}}));
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_FALSE(r.body["id"].get<std::string>().empty());
  EXPECT_EQ(r.body["assignee_user_id"], sup1);
  EXPECT_EQ(r.body["assignee_name"], app.sup1.phone);  // no display name yet
  EXPECT_EQ(r.body["assignee"], "سرکارگر");
  EXPECT_EQ(r.body["source"], "task");
  EXPECT_EQ(r.body["status"], "open");
  EXPECT_TRUE(r.body["done_at"].is_null());
  auto n = app.notifications(app.sup1)["items"];
  // Stops the test here if the list is empty, since the next line indexes its first item.
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0]["link"], "/p/" + app.project + "/tasks?id=" + r.body["id"].get<std::string>());
  // Assigning oneself tells nobody.
  make("خودم", {{"assignee_user_id", app.user_id(app.manager)}});
  EXPECT_TRUE(app.notifications(app.manager)["items"].empty());
}

TEST_F(TasksTest, FieldsAreChecked) {
  const std::string hse = app.user_id(app.hse);
  const std::string stranger = app.user_id(app.stranger);
  // Each row is merged over a valid body and sent as a new task, so the status depends on the
  // fields named in that row. A user id is accepted both as text and as a number. 2026-02-30 has
  // the right form but is no real day, so it gets 400 like a wrongly written date.
  struct Case {
    json extra;
    int status;
  } cases[] = {
      {{{"title", ""}}, 400},
      {{{"title", "   "}}, 400},
      {{{"title", 5}}, 400},
      {{{"priority", "urgent"}}, 400},
      {{{"due_date", "1405/10/01"}}, 400},
      {{{"due_date", "2026-02-30"}}, 400},
      {{{"assignee_user_id", stranger}}, 400},  // not on the team
      {{{"assignee_user_id", "abc"}}, 400},
      {{{"assignee_user_id", hse}}, 201},
      {{{"assignee_user_id", std::stoll(hse)}}, 201},
      {{{"due_date", ""}, {"description", ""}, {"assignee", ""}, {"priority", nullptr}}, 201},
  };
  for (const auto& c : cases) {
    // Names the row in the failure message, as the expectations below are shared by the whole
    // table.
    SCOPED_TRACE(c.extra.dump());
    auto r = create(fields("بازدید", c.extra));
    EXPECT_EQ(r.status, c.status) << r.detail();
    // Of the rows expecting 201, just the last one has due_date. It shows that an empty date is
    // stored as null and that a null priority falls back to normal.
    if (c.status == 201 && c.extra.contains("due_date")) {
      EXPECT_TRUE(r.body["due_date"].is_null());
      EXPECT_EQ(r.body["priority"], "normal");
    }
  }
}

// The finished task has the earliest deadline of the four made first, 2026-01-01, yet must come
// last: status is compared before the date.
TEST_F(TasksTest, FiltersAndOrder) {
  const std::string sup1 = app.user_id(app.sup1);
  make("بدون مهلت");
  make("دیرتر", {{"due_date", "2027-01-10"}, {"assignee_user_id", sup1}});
  make("زودتر", {{"due_date", "2026-12-20"}});
  const std::string done = make("انجام‌شده", {{"due_date", "2026-01-01"}, {"assignee_user_id", sup1}});
  // sup2 ticks a task assigned to sup1, so ticking is not tied to being the assignee.
  ASSERT_EQ(app.at("POST", "/tasks/" + done + "/status", app.sup2, {{"status", "done"}}).status, 200);
  // Gives the second undated task a later creation time than the first. Without the step both
  // could carry the same time, and newest first would not decide between them.
  app.app.clock.advance_s(1);
  make("تازه بدون مهلت");

  // Open first, by deadline (none last, newest first among those), then done.
  EXPECT_EQ(titles("", app.sup1),
            (std::vector<std::string>{"زودتر", "دیرتر", "تازه بدون مهلت", "بدون مهلت", "انجام‌شده"}));
  EXPECT_EQ(titles("?status=open", app.sup1),
            (std::vector<std::string>{"زودتر", "دیرتر", "تازه بدون مهلت", "بدون مهلت"}));
  EXPECT_EQ(titles("?status=done", app.sup1), (std::vector<std::string>{"انجام‌شده"}));
  // Without a status filter the user's finished task is listed too, after the open one.
  EXPECT_EQ(titles("?assignee=me", app.sup1), (std::vector<std::string>{"دیرتر", "انجام‌شده"}));
  EXPECT_TRUE(titles("?assignee=me", app.sup2).empty());
  // An unknown filter value is an error and not an empty list; for the assignee, a number such as
  // 42 is refused as well.
  EXPECT_EQ(app.at("GET", "/tasks?status=closed", app.sup1).status, 400);
  EXPECT_EQ(app.at("GET", "/tasks?assignee=42", app.sup1).status, 400);
}

TEST_F(TasksTest, StatusSetsAndClearsDoneTime) {
  const std::string id = make("بتن‌ریزی");
  // The clock stands still until a test advances it, so the finish time must equal this reading
  // exactly.
  const std::int64_t t0 = app.app.clock.now_ms();
  auto d = app.at("POST", "/tasks/" + id + "/status", app.hse, {{"status", "done"}});  // a reader may tick it
  ASSERT_EQ(d.status, 200) << d.detail();
  EXPECT_EQ(d.body["done_at"], iso_utc(t0));
  // Moves the clock to t0 plus 60 seconds. If the second tick wrote the time again, done_at would
  // show the later value and the next check would fail.
  app.app.clock.advance_s(60);
  // Done again keeps the first time.
  EXPECT_EQ(app.at("POST", "/tasks/" + id + "/status", app.hse, {{"status", "done"}}).body["done_at"], iso_utc(t0));
  // Reopening drops the finish time, so a null done_at goes together with the status open.
  auto o = app.at("POST", "/tasks/" + id + "/status", app.hse, {{"status", "open"}});
  EXPECT_EQ(o.body["status"], "open");
  EXPECT_TRUE(o.body["done_at"].is_null());
  EXPECT_EQ(app.at("POST", "/tasks/" + id + "/status", app.hse, {{"status", "closed"}}).status, 400);
}

// A meeting's item can change its status here, while its text stays with the meeting.
TEST_F(TasksTest, MeetingItemsAreTickedHereButNotEditedOrDeleted) {
  const std::string id = seed_meeting_task("تهیهٔ نقشهٔ اجرایی");
  auto list = app.at("GET", "/tasks", app.sup1).body;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["source"], "meeting");
  EXPECT_EQ(list[0]["meeting_id"], "7");
  EXPECT_EQ(list[0]["assignee"], "پیمانکار نما");
  EXPECT_EQ(app.at("POST", "/tasks/" + id + "/status", app.sup1, {{"status", "done"}}).status, 200);
  // The manager has the right to write tasks, so the answer is 409 for the kind of task and not
  // 403 for the person. The title is read again at the end to show that the refused edit left no
  // trace.
  EXPECT_EQ(app.at("PATCH", "/tasks/" + id, app.manager, fields("دیگر")).status, 409);
  EXPECT_EQ(app.at("DELETE", "/tasks/" + id, app.manager).status, 409);
  EXPECT_EQ(app.at("GET", "/tasks", app.sup1).body[0]["title"], "تهیهٔ نقشهٔ اجرایی");
}

// The checks run from role to membership to project to module. Switching the module off has to
// come last, because from then on the task routes answer 403 whoever asks.
TEST_F(TasksTest, KeysStrangersAndModules) {
  const std::string id = make("کار");
  // The HSE officer reads and ticks, but does not write.
  EXPECT_EQ(app.at("GET", "/tasks", app.hse).status, 200);
  // 403 goes to a team member who lacks the right; someone outside the project gets 404, which
  // does not reveal that it exists.
  EXPECT_EQ(create(fields("نه"), &app.hse).status, 403);
  EXPECT_EQ(app.at("PATCH", "/tasks/" + id, app.hse, fields("نه")).status, 403);
  EXPECT_EQ(app.at("DELETE", "/tasks/" + id, app.hse).status, 403);
  // Someone of no project team, or another project's task: 404.
  EXPECT_EQ(app.at("GET", "/tasks", app.stranger).status, 404);
  // The stranger manages this second project and so may write there. The 404 below therefore comes
  // from the task id belonging to the first project, not from a missing right.
  const std::string other = app.app.create_project(app.stranger, "پروژهٔ دیگر");
  auto foreign = app.call("POST", "/api/v1/projects/" + other + "/tasks/" + id + "/status", {{"status", "done"}},
                          app.stranger.token);
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(app.call("DELETE", "/api/v1/projects/" + other + "/tasks/" + id, nullptr, app.stranger.token).status, 404);
  EXPECT_EQ(app.at("DELETE", "/tasks/999999", app.manager).status, 404);
  // The planning module off: 403 even for the manager.
  ASSERT_EQ(app.set_package(json::array({"contracts"})).status, 200);
  EXPECT_EQ(app.at("GET", "/tasks", app.manager).status, 403);
  EXPECT_EQ(app.at("POST", "/tasks/" + id + "/status", app.manager, {{"status", "done"}}).status, 403);
}

// An assignee is checked against the team when the value changes, not when an edit sends back the
// one already stored. Otherwise a task could no longer be edited once its assignee had left.
TEST_F(TasksTest, UpdateKeepsAnAssigneeWhoLeftButRefusesANewOutsider) {
  const std::string sup1 = app.user_id(app.sup1), sup2 = app.user_id(app.sup2);
  const std::string id = make("گزارش هفتگی", {{"assignee_user_id", sup1}});
  // sup1 leaves the team.
  auto members = app.at("GET", "/members", app.manager).body;
  // The members route works on the id of the membership row, which is not the user id, so the row
  // is looked up by user first.
  std::string member_id;
  for (const auto& m : members)
    if (m["user_id"] == sup1) member_id = m["id"];
  ASSERT_FALSE(member_id.empty());
  ASSERT_EQ(app.at("PATCH", "/members/" + member_id, app.manager, {{"status", "inactive"}}).status, 200);

  auto keep = app.at("PATCH", "/tasks/" + id, app.manager,
                     fields("گزارش هفتگی — اصلاح", {{"assignee_user_id", sup1}, {"due_date", "2027-01-01"}}));
  ASSERT_EQ(keep.status, 200) << keep.detail();
  EXPECT_EQ(keep.body["assignee_user_id"], sup1);
  EXPECT_EQ(keep.body["title"], "گزارش هفتگی — اصلاح");
  // Newly naming a member who left, or an outsider, is refused; moving it to sup2 notifies sup2.
  const std::string other = make("دیگر");
  // The same user id that was accepted just above is refused here, because this task did not have
  // it before.
  EXPECT_EQ(app.at("PATCH", "/tasks/" + other, app.manager, fields("دیگر", {{"assignee_user_id", sup1}})).status, 400);
  auto moved = app.at("PATCH", "/tasks/" + id, app.manager, fields("گزارش", {{"assignee_user_id", sup2}}));
  EXPECT_EQ(moved.status, 200) << moved.detail();
  // sup2 had no notifications until now, so exactly one shows that the move sent it.
  EXPECT_EQ(app.notifications(app.sup2)["items"].size(), 1u);
  // Emptied fields become null.
  auto cleared = app.at("PATCH", "/tasks/" + id, app.manager, fields("گزارش"));
  EXPECT_TRUE(cleared.body["assignee_user_id"].is_null());
  EXPECT_TRUE(cleared.body["due_date"].is_null());
  // A supervisor may delete a task that the manager made. Of the two tasks in this test, one is
  // left.
  EXPECT_EQ(app.at("DELETE", "/tasks/" + id, app.sup2).status, 200);
  EXPECT_EQ(app.at("GET", "/tasks", app.manager).body.size(), 1u);
}

}  // namespace
}  // namespace sv::tasks
