/*
 * Exercises the project endpoints over HTTP: creating, listing, reading and patching projects, and
 * reading one's own role. Two signed-in users share the fixture; the second has no project until a
 * test inserts a membership row, which lets the tests compare an outsider, a limited member and
 * the owner. Where the reply alone is not enough, the tests read the audit log and other tables
 * directly. The last test needs no server and checks the default role table itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "projects/roles.hpp"
#include "support/app_fixture.hpp"

namespace sv::projects {
namespace {

using apptest::App;
using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

// Compared word for word. Another organisation's project and a malformed id must give this same
// text, so the reply does not tell the two apart.
const std::string kNotFound = "پروژه پیدا نشد";
const std::string kForbidden = "دسترسی لازم را ندارید";

class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = app.sign_in("09121111111");
    other = app.sign_in("09122222222");
  }
  // The path is relative to the projects collection, so an empty one lists or creates.
  Reply call(const std::string& method, const std::string& path, const json& body, const std::string& token) {
    return app.call(method, "/api/v1/projects" + path, body, token);
  }
  // Uses EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns one. If the reply object has no id, the result is an empty string.
  std::string create(const std::string& name, const std::string& token) {
    auto r = call("POST", "", {{"name", name}}, token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // JSON carries ids as strings, hence the conversion before they are used in SQL.
  std::int64_t user_id(const Tokens& t) {
    return std::stoll(app.call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"].get<std::string>());
  }
  // Team endpoints come later; tests put members in directly.
  void add_member(const std::string& project, const Tokens& t, const std::string& role,
                  const std::string& status = "active") {
    app.db().exec("INSERT INTO project_members (project_id, user_id, role_key, status, created_at) VALUES (?, ?, ?, ?, 0)",
                  {std::stoll(project), user_id(t), role, status});
  }

  App app;
  Tokens owner, other;
};

TEST_F(ProjectsTest, CreateListDetailAndMyRole) {
  auto r = call("POST", "", {{"name", "  برج مسکونی سعادت  "}}, owner.token);
  ASSERT_EQ(r.status, 201) << r.detail();
  const std::string id = r.body["id"];
  EXPECT_FALSE(id.empty());
  // The id is a string made only of digits, which lets the tests turn it into a number for their
  // queries.
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(r.body["name"], "برج مسکونی سعادت");
  EXPECT_EQ(r.body["mode"], "team");
  for (const char* f : {"client_name", "manager_name", "contract_no", "work_hours"}) EXPECT_EQ(r.body[f], "") << f;
  const std::string second = create("پروژهٔ دوم", owner.token);

  auto list = call("GET", "", nullptr, owner.token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.size(), 2u);
  EXPECT_EQ(list.body[0]["id"], second);  // newest first
  // Compares the whole object, so a list entry holds exactly these three fields; header fields
  // such as client_name belong to the detail reply.
  EXPECT_EQ(list.body[1], (json{{"id", id}, {"name", "برج مسکونی سعادت"}, {"mode", "team"}}));
  EXPECT_EQ(call("GET", "", nullptr, other.token).body, json::array());

  // Creating a project answers with the same body as reading it afterwards.
  EXPECT_EQ(call("GET", "/" + id, nullptr, owner.token).body, r.body);

  auto me = call("GET", "/" + id + "/me", nullptr, owner.token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user_id"], std::to_string(user_id(owner)));
  EXPECT_EQ(me.body["role_title"], "مدیر پروژه");
  // Sets are compared, so the order in which permissions are listed does not matter.
  std::set<std::string> held(me.body["permissions"].begin(), me.body["permissions"].end());
  std::set<std::string> all(permission_keys().begin(), permission_keys().end());
  EXPECT_EQ(held, all);
  // A fixed count: adding or removing a permission key means changing it here and twice in the
  // role test at the end.
  EXPECT_EQ(all.size(), 36u);

  // The project belongs to the organisation the creator owns.
  auto org = app.db().query_one(
      "SELECT o.owner_user_id FROM projects p JOIN organisations o ON o.id = p.org_id WHERE p.id = ?",
      {std::stoll(id)});
  EXPECT_EQ(org->integer("owner_user_id"), user_id(owner));
}

// Blanks are trimmed before the length is judged, so a name of spaces counts as empty. The limit
// is tried on both sides, with 120 accepted and 121 refused.
TEST_F(ProjectsTest, NameIsTrimmedAndBetweenOneAnd120Characters) {
  struct Case {
    json name;
    int status;
  } cases[] = {
      {"   ", 400},
      {"", 400},
      {std::string(121, 'x'), 400},
      {std::string(120, 'x'), 201},
      // 120 Persian letters are 240 bytes; the limit counts characters.
      {[] {
         std::string s;
         for (int i = 0; i < 120; ++i) s += "پ";
         return s;
       }(),
       201},
      {json(nullptr), 400},
      {json(12), 400},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "", {{"name", c.name}}, owner.token);
    EXPECT_EQ(r.status, c.status) << c.name.dump();
    // A refusal must also carry a message.
    if (r.status == 400) {
      EXPECT_FALSE(r.detail().empty());
    }
  }
  EXPECT_EQ(call("POST", "", {{"name", " "}}, owner.token).detail(), "نام پروژه را وارد کنید");
}

TEST_F(ProjectsTest, PatchChangesHeaderFieldsAndRecordsWhatChanged) {
  const std::string id = create("کارگاه الف", owner.token);
  // Values are trimmed before they are stored, and a field that is not sent, here manager_name,
  // stays as it was.
  auto r = call("PATCH", "/" + id,
                {{"name", "کارگاه ب"}, {"client_name", " شرکت نمونه "}, {"work_hours", "۷ تا ۱۶"}, {"contract_no", ""}},
                owner.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["name"], "کارگاه ب");
  EXPECT_EQ(r.body["client_name"], "شرکت نمونه");
  EXPECT_EQ(r.body["work_hours"], "۷ تا ۱۶");
  EXPECT_EQ(r.body["manager_name"], "");

  auto entries = app.db().query("SELECT * FROM audit_log WHERE project_id = ? ORDER BY id", {std::stoll(id)});
  // One entry for the creation and one for the whole PATCH, however many fields it changed.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text("action"), "project.create");
  EXPECT_EQ(entries[0].text("entity_type"), "project");
  EXPECT_EQ(entries[0].text("entity_id"), id);
  // A creation has no earlier state, so the old side is NULL rather than an empty object.
  EXPECT_TRUE(entries[0].is_null("old_json"));
  EXPECT_EQ(json::parse(entries[0].text("new_json")), (json{{"name", "کارگاه الف"}, {"mode", "team"}}));
  EXPECT_EQ(entries[1].text("action"), "project.update");
  EXPECT_EQ(entries[1].integer("actor_id"), user_id(owner));
  // Time comes from the app's test clock, which is why an exact comparison holds.
  EXPECT_EQ(entries[1].integer("at"), app.clock.now_ms());
  // contract_no was sent but did not change, so it is not in the entry.
  EXPECT_EQ(json::parse(entries[1].text("old_json")), (json{{"name", "کارگاه الف"}, {"client_name", ""}, {"work_hours", ""}}));
  EXPECT_EQ(json::parse(entries[1].text("new_json")),
            (json{{"name", "کارگاه ب"}, {"client_name", "شرکت نمونه"}, {"work_hours", "۷ تا ۱۶"}}));

  // Nothing changed: nothing recorded.
  ASSERT_EQ(call("PATCH", "/" + id, {{"name", "کارگاه ب"}}, owner.token).status, 200);
  // Still two entries, because the name sent was the one already stored.
  EXPECT_EQ(app.db().query("SELECT id FROM audit_log WHERE project_id = ?", {std::stoll(id)}).size(), 2u);

  // Bad values are refused before anything is written.
  EXPECT_EQ(call("PATCH", "/" + id, {{"client_name", "x"}, {"name", "  "}}, owner.token).status, 400);
  EXPECT_EQ(call("PATCH", "/" + id, {{"manager_name", std::string(201, 'm')}}, owner.token).status, 400);
  EXPECT_EQ(call("PATCH", "/" + id, {{"work_hours", 8}}, owner.token).status, 400);
  // The first refused PATCH also held a valid client_name. That it is unchanged shows that a bad
  // field stops the whole request, not just its own part.
  EXPECT_EQ(call("GET", "/" + id, nullptr, owner.token).body["client_name"], "شرکت نمونه");
}

// An outsider gets 404 on all three routes rather than 403, including the one that reports their
// own role.
TEST_F(ProjectsTest, ProjectOfAnotherOrganisationIsNotFound) {
  const std::string id = create("مال من", owner.token);
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/" + id}, {"PATCH", "/" + id}, {"GET", "/" + id + "/me"}}) {
    // The same body is sent for each method, though only PATCH has a use for it.
    auto r = call(method, path, {{"name", "دزدی"}}, other.token);
    EXPECT_EQ(r.status, 404) << method << path;
    EXPECT_EQ(r.detail(), kNotFound);
  }
  EXPECT_EQ(call("GET", "/" + id, nullptr, owner.token).body["name"], "مال من");
}

// The id must be digits from end to end: a parser that stops at the first other character would
// read 1 from "1e3" or "1%20". The 22-digit id does not fit in 64 bits and must still end as 404,
// not as a server error.
TEST_F(ProjectsTest, MalformedAndUnknownIdsAreNotFound) {
  create("یک", owner.token);
  for (const std::string id : {"abc", "1e3", "-1", "99999", "0x1", "1234567890123456789012", "1%20"}) {
    auto r = call("GET", "/" + id, nullptr, owner.token);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.detail(), kNotFound);
  }
}

// A member who may see the project but not edit it gets 403, unlike the outsider's 404.
TEST_F(ProjectsTest, MissingPermissionIs403AndReadsStillWork) {
  const std::string id = create("کارگاه", owner.token);
  add_member(id, other, "client");
  auto me = call("GET", "/" + id + "/me", nullptr, other.token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["role_title"], "کارفرما");
  for (const auto& p : me.body["permissions"]) {
    const std::string k = p;
    // Takes the key from its dot to its end, so each permission of this role must be a plain read.
    EXPECT_EQ(k.substr(k.find('.')), ".read") << k;
  }
  EXPECT_EQ(call("GET", "/" + id, nullptr, other.token).status, 200);
  auto patch = call("PATCH", "/" + id, {{"name", "تغییر"}}, other.token);
  EXPECT_EQ(patch.status, 403);
  EXPECT_EQ(patch.detail(), kForbidden);
  EXPECT_EQ(call("GET", "/" + id, nullptr, owner.token).body["name"], "کارگاه");
  // The list follows membership, so a project of someone else's organisation appears in it.
  EXPECT_EQ(call("GET", "", nullptr, other.token).body.size(), 1u);
}

// Either of two states hides the project: an inactive project membership, or a suspended
// membership in the organisation that owns it. The test switches the first off before trying the
// second, so each is seen working alone.
TEST_F(ProjectsTest, InactiveOrSuspendedMembersLoseTheProject) {
  const std::string id = create("کارگاه", owner.token);
  add_member(id, other, "supervisor", "inactive");
  EXPECT_EQ(call("GET", "/" + id, nullptr, other.token).status, 404);
  EXPECT_EQ(call("GET", "", nullptr, other.token).body, json::array());

  app.db().exec("UPDATE project_members SET status = 'active' WHERE user_id = ?", {user_id(other)});
  EXPECT_EQ(call("GET", "/" + id, nullptr, other.token).status, 200);
  auto org = app.db().query_one("SELECT org_id FROM projects WHERE id = ?", {std::stoll(id)})->integer("org_id");
  // The project membership stays active here, so the 404 that follows can come only from the
  // suspension.
  app.db().exec("INSERT INTO org_members (org_id, user_id, org_role, status, created_at) VALUES (?, ?, 'member', 'suspended', 0)",
                {org, user_id(other)});
  EXPECT_EQ(call("GET", "/" + id, nullptr, other.token).status, 404);
  EXPECT_EQ(call("GET", "", nullptr, other.token).body, json::array());
}

// Covers each refusal with its own status: a missing, malformed or unknown token gives 401, a bad
// body 400, a missing permission 403 and an unknown project 404.
TEST_F(ProjectsTest, StatusDiscipline) {
  const std::string id = create("کارگاه", owner.token);
  add_member(id, other, "engineer");
  struct Case {
    std::string method, path, token;
    json body;
    int status;
  } cases[] = {
      {"GET", "", "", nullptr, 401},
      {"POST", "", "garbage", {{"name", "x"}}, 401},
      {"GET", "/" + id, "", nullptr, 401},
      {"GET", "/" + id + "/me", std::string(43, 'x'), nullptr, 401},
      {"POST", "", owner.token, {{"title", "no name"}}, 400},
      {"PATCH", "/" + id, other.token, {{"name", "x"}}, 403},
      {"PATCH", "/77777", owner.token, {{"name", "x"}}, 404},
      {"PATCH", "/" + id, owner.token, json::array(), 400},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_FALSE(r.detail().empty());
  }
  // Only the project made at the start exists, so neither refused POST left a row behind.
  EXPECT_EQ(app.db().query("SELECT id FROM projects").size(), 1u);
}

// Quotes and SQL keywords must come back exactly as sent. The final count also shows that the
// projects table is still there with its single row.
TEST_F(ProjectsTest, SqlInAFieldIsStoredAsPlainText) {
  const std::string hostile = "x'); DROP TABLE projects; --";
  const std::string id = create(hostile, owner.token);
  ASSERT_EQ(call("PATCH", "/" + id, {{"client_name", "' OR '1'='1"}}, owner.token).status, 200);
  auto detail = call("GET", "/" + id, nullptr, owner.token);
  EXPECT_EQ(detail.body["name"], hostile);
  EXPECT_EQ(detail.body["client_name"], "' OR '1'='1");
  EXPECT_EQ(app.db().query("SELECT id FROM projects").size(), 1u);
}

TEST(ProjectRoles, DefaultRolesUseKnownKeysOnceEach) {
  std::set<std::string_view> all(permission_keys().begin(), permission_keys().end());
  ASSERT_EQ(all.size(), 36u);
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(find_role(kManagerRole), nullptr);
  // The manager role holds every key, which is why a project's creator passes the permission
  // comparison in the first test.
  EXPECT_EQ(find_role(kManagerRole)->permissions.size(), 36u);
  for (const auto& role : default_roles()) {
    std::set<std::string_view> seen;
    EXPECT_FALSE(role.title.empty());
    for (auto p : role.permissions) {
      EXPECT_TRUE(all.count(p)) << role.key << " " << p;
      // insert reports false in second when the key was already there, which reveals a repeat
      // within one role.
      EXPECT_TRUE(seen.insert(p).second) << role.key << " repeats " << p;
    }
  }
}

}  // namespace
}  // namespace sv::projects
