/*
 * Exercises meetings and their action items through endpoint calls made on an OfficeApp that each
 * test gets fresh. A meeting is created first, and its id then builds the paths of the later
 * calls. What a write did is judged mostly by reading it back, often as another user, so one
 * caller's change must be visible to the next. Action items are looked up both under their meeting
 * and in the task list, which have to agree on id and status.
 */
#include <gtest/gtest.h>

#include "office/meetings.hpp"
#include "office_fixture.hpp"

namespace sv::office {
namespace {

using officetest::json;
using officetest::OfficeApp;
using officetest::Reply;
using officetest::Tokens;

class MeetingsTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because a fatal assertion needs a function that returns void.
  // After a failed create the test runs on with an empty id.
  std::string meeting(const Tokens& by, const json& body) {
    auto r = app.at("POST", "/meetings", by, body);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // The caller is a pointer because a default argument cannot name the member app.sup1; null
  // stands for sup1.
  Reply item(const std::string& m, const json& body, const Tokens* by = nullptr) {
    return app.at("POST", "/meetings/" + m + "/action-items", by ? *by : app.sup1, body);
  }
  // Looks the task up in the project's whole list as sup2, though items come from sup1 by default.
  // An id that is not listed gives a null json, which callers have to tell from a task.
  json task(const std::string& id) {
    const json all = app.at("GET", "/tasks", app.sup2).body;
    for (const auto& t : all)
      if (t["id"] == id) return t;
    return nullptr;
  }
  OfficeApp app;
};

TEST_F(MeetingsTest, AMinutesPutKeepsTheRest) {
  const std::string m = meeting(app.sup1, {{"title", "جلسهٔ هفتگی پیشرفت"}, {"location", "دفتر فنی"}, {"attendees", "سرپرست، مدیر پروژه"}});
  struct Case {
    const char* what;
    json body;
    int status;
    json minutes;  // as stored after the call
  } cases[] = {
      {"minutes alone", {{"minutes", "بتن‌ریزی سقف دوم تا پنجشنبه"}}, 200, "بتن‌ریزی سقف دوم تا پنجشنبه"},
      {"emptied minutes stay empty", {{"minutes", ""}}, 200, ""},
      {"minutes not text", {{"minutes", 5}}, 400, ""},
      {"an empty title", {{"title", " "}, {"minutes", "x"}}, 400, ""},
      {"an empty body changes nothing", json::object(), 200, ""},
  };
  // The cases share one meeting and run in order, so each expected value builds on the case
  // before. Once the second case has emptied the minutes, the refused ones must leave them at "":
  // the "x" sent beside a blank title may not be stored even though it is valid by itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = app.at("PUT", "/meetings/" + m, app.sup2, c.body);
    EXPECT_EQ(r.status, c.status) << r.detail();
    const json got = app.at("GET", "/meetings/" + m, app.sup1).body;
    EXPECT_EQ(got["minutes"], c.minutes);
    EXPECT_EQ(got["title"], "جلسهٔ هفتگی پیشرفت");
    EXPECT_EQ(got["location"], "دفتر فنی");
    EXPECT_EQ(got["attendees"], "سرپرست، مدیر پروژه");
  }
  // The time is the moment it was recorded, so nothing is upcoming.
  const json listed = app.at("GET", "/meetings", app.sup1).body;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["at"], listed[0]["created_at"]);
  EXPECT_EQ(upcoming_meetings(app.db(), std::stoll(app.project), app.app.clock.now_ms()), 0);
  EXPECT_EQ(app.at("POST", "/meetings", app.sup1, {{"title", ""}}).status, 400);
}

TEST_F(MeetingsTest, ActionItemsAreTheMeetingsTasks) {
  const std::string m = meeting(app.sup1, {{"title", "هماهنگی پیمانکاران"}});
  struct Case {
    const char* what;
    json body;
    int status;
    json due;
  } cases[] = {
      {"full", {{"title", "سفارش میلگرد"}, {"assignee", "رضایی"}, {"due_date", "2026-12-30"}}, 201, "2026-12-30"},
      {"title only", {{"title", "بازدید ایمنی"}}, 201, nullptr},
      {"emptied date", {{"title", "تحویل نقشه"}, {"due_date", ""}}, 201, nullptr},
      {"no title", {{"assignee", "رضایی"}}, 400, nullptr},
      {"a day that is none", {{"title", "x"}, {"due_date", "2026-13-40"}}, 400, nullptr},
  };
  std::vector<std::string> made;
  // Refused cases have no id to follow and are skipped, so made ends with three ids, the same
  // three that open_action_items counts below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = item(m, c.body);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (r.status != 201) continue;
    made.push_back(r.body["id"]);
    const json t = task(r.body["id"]);
    // Stops here if the item is missing from the task list, since reading a key from a const null
    // json throws.
    ASSERT_TRUE(t.is_object());
    EXPECT_EQ(t["source"], "meeting");
    EXPECT_EQ(t["meeting_id"], m);
    EXPECT_EQ(t["title"], c.body["title"]);
    // An omitted date and an empty one both have to come back as null, not as an empty string.
    EXPECT_EQ(t["due_date"], c.due);
    EXPECT_EQ(t["status"], "open");
  }
  // In creation order, under the same ids.
  const json got = app.at("GET", "/meetings/" + m, app.sup2).body;
  ASSERT_EQ(got["action_items"].size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(got["action_items"][i]["id"], made[i]);
  EXPECT_EQ(open_action_items(app.db(), std::stoll(app.project)), 3);

  // One status: ticked here shows done there, and back through the tasks endpoint.
  const std::string first = made[0];
  auto r = app.at("PATCH", "/action-items/" + first, app.sup2, {{"status", "done"}});
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(task(first)["status"], "done");
  EXPECT_FALSE(task(first)["done_at"].is_null());
  ASSERT_EQ(app.at("POST", "/tasks/" + first + "/status", app.sup2, {{"status", "open"}}).status, 200);
  // Reopening through the tasks endpoint must also clear done_at, which the tick had set.
  const json again = app.at("GET", "/meetings/" + m, app.sup1).body["action_items"][0];
  EXPECT_EQ(again["status"], "open");
  EXPECT_TRUE(again["done_at"].is_null());
  // A refused status must leave the item as it was: three were made, one was done and reopened, so
  // the open count is 3 again.
  EXPECT_EQ(app.at("PATCH", "/action-items/" + first, app.sup2, {{"status", "closed"}}).status, 400);
  EXPECT_EQ(open_action_items(app.db(), std::stoll(app.project)), 3);
  // The tasks endpoints never edit or delete them.
  EXPECT_EQ(app.at("DELETE", "/tasks/" + first, app.manager).status, 409);

  // A plain task is no action item.
  auto plain = app.at("POST", "/tasks", app.sup1, {{"title", "کار عادی"}});
  ASSERT_EQ(plain.status, 201) << plain.detail();
  EXPECT_EQ(app.at("PATCH", "/action-items/" + plain.body["id"].get<std::string>(), app.sup1, {{"status", "done"}}).status,
            404);
}

TEST_F(MeetingsTest, AnotherProjectsRecordsAreNotFound) {
  const std::string m = meeting(app.sup1, {{"title", "جلسهٔ ایمنی"}});
  const std::string i = item(m, {{"title", "نصب نرده"}}).body["id"];
  // sup1 manages a project of their own: its paths do not reach this project's records.
  const std::string other = app.app.create_project(app.sup1);
  const std::string base = "/api/v1/projects/" + other;
  struct Case {
    const char* method;
    std::string path;
    json body;
  } cases[] = {
      {"PATCH", base + "/action-items/" + i, {{"status", "done"}}},
      {"GET", base + "/meetings/" + m, nullptr},
      {"PUT", base + "/meetings/" + m, {{"minutes", "x"}}},
      {"POST", base + "/meetings/" + m + "/action-items", {{"title", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(app.call(c.method, c.path, c.body, app.sup1.token).status, 404);
  }
  // A 404 alone would not show that nothing was written. Read through the right project, the item
  // is still open and the minutes, never set, are still null.
  EXPECT_EQ(app.at("GET", "/meetings/" + m, app.sup1).body["action_items"][0]["status"], "open");
  EXPECT_TRUE(app.at("GET", "/meetings/" + m, app.sup1).body["minutes"].is_null());
}

}  // namespace
}  // namespace sv::office
