/*
 * Checks how people enter a project team, change within it and leave it, and who may do this. Each
 * test starts with a manager alone in a project and a colleague who has signed in but belongs to
 * no team. Changes go through the member and invitation routes; the results are then read back
 * from the member list, the organisation's list or the audit table. The refusal tests also compare
 * the message shown to the user and check afterwards that nothing was changed.
 */
#include <gtest/gtest.h>

#include "team_fixture.hpp"

namespace sv::team {
namespace {

using teamtest::json;
using teamtest::Reply;
using teamtest::TeamApp;
using teamtest::Tokens;

class TeamTest : public ::testing::Test {
 protected:
  // gtest runs this before every test. The colleague has to sign in here because adding by phone
  // works just for users who already exist.
  void SetUp() override {
    manager = t.sign_in("09121111111");
    colleague = t.sign_in("09122222222");
    project = t.create_project(manager);
  }
  // Returns the whole reply without any expectation, so it serves the refusals as well as the
  // successes.
  Reply add(const json& body, const Tokens& who) { return t.call("POST", t.project_path(project, "/members"), body, who.token); }
  Reply patch(const std::string& id, const json& body, const Tokens& who) {
    return t.call("PATCH", t.project_path(project, "/members/" + id), body, who.token);
  }
  json members(const Tokens& who) { return t.call("GET", t.project_path(project, "/members"), nullptr, who.token).body; }
  // Reads the list as the manager, so it also works for someone who has lost access. A user
  // without a row gives null.
  json row_of(const Tokens& who) {
    for (const auto& m : members(manager))
      if (m["user_id"] == t.user_id(who)) return m;
    return nullptr;
  }
  // Returns void because ASSERT_EQ leaves the function with a plain return. A failure ends this
  // helper, not the test that called it.
  void name_user(const Tokens& who, const std::string& name) {
    ASSERT_EQ(t.call("PATCH", "/api/v1/auth/me", {{"display_name", name}}, who.token).status, 200);
  }

  TeamApp t;
  Tokens manager, colleague;
  std::string project;
};

TEST_F(TeamTest, AnExistingUserIsAddedByPhoneAndJoinsTheOrganisation) {
  name_user(colleague, "مریم احمدی");
  // The number is put into its stored form before the lookup: the spaces, brackets and dash go and
  // +98 becomes 0, which gives 09122222222, the number the colleague signed in with.
  auto r = add({{"phone", "+98 (912) 222-2222"}, {"role_key", "supervisor"}}, manager);
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_EQ(r.body["user_id"], t.user_id(colleague));
  EXPECT_EQ(r.body["display_name"], "مریم احمدی");
  EXPECT_EQ(r.body["phone"], "09122222222");
  EXPECT_EQ(r.body["role_key"], "supervisor");
  EXPECT_EQ(r.body["status"], "active");

  const json list = members(colleague);  // any member reads the list
  // The manager's row comes first, with an empty name as none was set. The second row must equal
  // the reply to the add in every field, so both routes have to describe a member in the same way.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["user_id"], t.user_id(manager));
  EXPECT_EQ(list[0]["display_name"], "");
  EXPECT_EQ(list[0]["role_key"], "manager");
  EXPECT_EQ(list[1], r.body);
  EXPECT_EQ(t.my_role(project, colleague)["role_title"], "سرپرست کارگاه");
  // The colleague is now a member of the organisation too.
  const json org_members = t.call("GET", "/api/v1/orgs/me/members", nullptr, manager.token).body;
  ASSERT_EQ(org_members.size(), 2u);
  EXPECT_EQ(org_members[1]["user_id"], t.user_id(colleague));
  EXPECT_EQ(org_members[1]["org_role"], "member");

  auto entry = t.db().query_one("SELECT * FROM audit_log WHERE action = 'member.add'");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text("entity_type"), "member");
  EXPECT_EQ(entry->text("entity_id"), r.body["id"].get<std::string>());
  // Parsed before comparing, so the order of the keys in the stored text does not matter. The
  // record holds the user, role and status but not the display name.
  EXPECT_EQ(json::parse(entry->text("new_json")),
            (json{{"user_id", t.user_id(colleague)}, {"role_key", "supervisor"}, {"status", "active"}}));
}

// The second way into a team: the manager's invitation gives a code, and the colleague redeems it
// with their own token. It must end in the same organisation membership as being added directly.
TEST_F(TeamTest, AnInviteeWhoRedeemsJoinsTheOrganisationAsAMember) {
  auto inv = t.call("POST", t.project_path(project, "/invitations"), {{"phone", colleague.phone}, {"role_key", "engineer"}},
                    manager.token);
  ASSERT_EQ(inv.status, 201) << inv.detail();
  auto joined = t.call("POST", "/api/v1/invitations/redeem", {{"code", inv.body["code"]}}, colleague.token);
  ASSERT_EQ(joined.body.size(), 1u);
  const json org_members = t.call("GET", "/api/v1/orgs/me/members", nullptr, manager.token).body;
  ASSERT_EQ(org_members.size(), 2u);
  EXPECT_EQ(org_members[1]["user_id"], t.user_id(colleague));
  EXPECT_EQ(org_members[1]["org_role"], "member");
  EXPECT_EQ(org_members[1]["status"], "active");
  EXPECT_EQ(row_of(colleague)["role_key"], "engineer");
}

TEST_F(TeamTest, AddingRefusesBadInputUnknownPhonesAndActiveMembers) {
  // Each row has one fault: a phone that is too short, a role the project lacks, a missing field,
  // a number without a user, or someone already active.
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {{{"phone", "0912222"}, {"role_key", "engineer"}}, 400, "شمارهٔ موبایل معتبر نیست"},
      {{{"phone", colleague.phone}, {"role_key", "boss"}}, 400, "این نقش در این پروژه تعریف نشده است"},
      {{{"phone", colleague.phone}}, 400, "فیلد «role_key» لازم است"},
      {{{"role_key", "engineer"}}, 400, "فیلد «phone» لازم است"},
      {{{"phone", "09127777777"}, {"role_key", "engineer"}}, 404,
       "کاربری با این شماره در سامانه نیست؛ از «دعوتِ همکار» استفاده کنید"},
      {{{"phone", manager.phone}, {"role_key", "engineer"}}, 409, "این نفر از قبل عضو این پروژه است"},
  };
  for (const auto& c : cases) {
    auto r = add(c.body, manager);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.detail(), c.detail) << c.body.dump();
  }
  // After six refusals the manager is still the sole member, and looking up the unknown number has
  // not created a user for it.
  EXPECT_EQ(members(manager).size(), 1u);
  EXPECT_EQ(t.db().query("SELECT id FROM users WHERE phone = '09127777777'").size(), 0u);
}

// Leaving sets the row to inactive and keeps it. Adding the person again answers 201 like a first
// add but wakes the old row, so its id stays valid and the new role, client, replaces engineer.
TEST_F(TeamTest, AFormerMemberComesBackInTheSameRow) {
  const std::string id = t.add(project, manager, colleague, "engineer");
  ASSERT_EQ(patch(id, {{"status", "inactive"}}, manager).status, 200);
  EXPECT_EQ(t.call("GET", t.project_path(project), nullptr, colleague.token).status, 404);
  auto r = add({{"phone", colleague.phone}, {"role_key", "client"}}, manager);
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_EQ(r.body["id"], id);
  EXPECT_EQ(r.body["role_key"], "client");
  // Still two rows: the manager's and the reused one. A second row for the same person would make
  // it three.
  EXPECT_EQ(members(manager).size(), 2u);
  EXPECT_EQ(t.call("GET", t.project_path(project), nullptr, colleague.token).status, 200);
}

TEST_F(TeamTest, NameRoleAndStatusChanges) {
  name_user(colleague, "مریم احمدی");
  const std::string id = t.add(project, manager, colleague, "engineer");

  // The blanks around the name are trimmed, while the one between its words stays.
  auto r = patch(id, {{"display_name", "  مهندس احمدی "}}, manager);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["display_name"], "مهندس احمدی");
  // Emptied, the row has no name in this project; null goes back to the user's own.
  EXPECT_EQ(patch(id, {{"display_name", ""}}, manager).body["display_name"], "");
  // Null and an empty string mean different things here: null removes the project's own name, so
  // the one from the user's profile shows through again, whereas an empty string hides it.
  EXPECT_EQ(patch(id, {{"display_name", nullptr}}, manager).body["display_name"], "مریم احمدی");

  r = patch(id, {{"role_key", "hse_officer"}}, manager);
  EXPECT_EQ(r.body["role_key"], "hse_officer");
  // The new role counts at once for the token the colleague already holds; no new sign-in is
  // needed.
  EXPECT_EQ(t.my_role(project, colleague)["role_title"], "مسئول ایمنی (HSE)");

  r = patch(id, {{"status", "inactive"}}, manager);
  EXPECT_EQ(r.body["status"], "inactive");
  EXPECT_EQ(t.call("GET", t.project_path(project, "/me"), nullptr, colleague.token).status, 404);
  // An inactive member loses the project from their list as well as access to its address.
  EXPECT_EQ(t.call("GET", "/api/v1/projects", nullptr, colleague.token).body, json::array());
  EXPECT_EQ(patch(id, {{"status", "active"}}, manager).body["status"], "active");
  EXPECT_EQ(t.call("GET", t.project_path(project, "/me"), nullptr, colleague.token).status, 200);

  // Every change is recorded with what it changed; a repeat records nothing.
  const auto before = t.db().query("SELECT id FROM audit_log WHERE action = 'member.update'").size();
  // Six comes from three name changes, one change of role and two of status. The add has its own
  // action, and the name set through the profile is not counted either.
  EXPECT_EQ(before, 6u);
  // Both values are already in force, so these calls must leave the count at six.
  patch(id, {{"status", "active"}}, manager);
  patch(id, {{"role_key", "hse_officer"}}, manager);
  EXPECT_EQ(t.db().query("SELECT id FROM audit_log WHERE action = 'member.update'").size(), before);
  auto last = t.db().query_one("SELECT * FROM audit_log WHERE action = 'member.update' ORDER BY id DESC LIMIT 1");
  // Old and new hold just the field that changed, plus the user id that tells whose row it was.
  EXPECT_EQ(json::parse(last->text("old_json")), (json{{"status", "inactive"}, {"user_id", t.user_id(colleague)}}));
  EXPECT_EQ(json::parse(last->text("new_json")), (json{{"status", "active"}, {"user_id", t.user_id(colleague)}}));
}

// Members may not change their own role or status, even as manager, though their own name is
// allowed. An id that is not a number answers 404 like an unknown one. The 81 letters are one more
// than the limit of 80.
TEST_F(TeamTest, BadChangesAndOwnRow) {
  const std::string id = t.add(project, manager, colleague, "engineer");
  // The id of the manager's membership row, which the member route expects, not the user id.
  const std::string own = row_of(manager)["id"];
  struct Case {
    std::string id;
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {own, {{"role_key", "client"}}, 403, "نقش یا وضعیتِ خودتان را نمی‌توانید تغییر دهید"},
      {own, {{"status", "inactive"}}, 403, "نقش یا وضعیتِ خودتان را نمی‌توانید تغییر دهید"},
      {id, json::object(), 400, "نام، نقش یا وضعیت را بفرستید"},
      {id, {{"status", "suspended"}}, 400, "وضعیت باید «فعال» یا «غیرفعال» باشد"},
      {id, {{"role_key", "boss"}}, 400, "این نقش در این پروژه تعریف نشده است"},
      {id, {{"display_name", std::string(81, 'n')}}, 400, "نام حداکثر ۸۰ نویسه باشد"},
      {id, {{"display_name", 5}}, 400, "فیلد «display_name» باید متن باشد"},
      {"424242", {{"status", "inactive"}}, 404, "عضو پیدا نشد"},
      {"abc", {{"status", "inactive"}}, 404, "عضو پیدا نشد"},
  };
  for (const auto& c : cases) {
    auto r = patch(c.id, c.body, manager);
    EXPECT_EQ(r.status, c.status) << c.id << " " << c.body.dump();
    EXPECT_EQ(r.detail(), c.detail) << c.id << " " << c.body.dump();
  }
  // The manager's own name may change; the rest stays as it was.
  EXPECT_EQ(patch(own, {{"display_name", "مدیر کارگاه"}}, manager).status, 200);
  // Read after the whole table has run: the refused changes must have left both rows with the role
  // and status they had.
  EXPECT_EQ(row_of(manager)["role_key"], "manager");
  EXPECT_EQ(row_of(colleague)["role_key"], "engineer");
  EXPECT_EQ(row_of(colleague)["status"], "active");
}

// Four kinds of caller are told apart: the manager, members without the right to change the team,
// a signed-in outsider and a request without a token.
TEST_F(TeamTest, OnlyManagersChangeTheTeamButEveryMemberReadsIt) {
  const std::string id = t.add(project, manager, colleague, "supervisor");  // member.read only
  const Tokens client = t.sign_in("09123333333");
  t.add(project, manager, client, "client");  // not even member.read
  const Tokens stranger = t.sign_in("09124444444");

  EXPECT_EQ(members(colleague).size(), 3u);
  EXPECT_EQ(t.call("GET", t.project_path(project, "/members"), nullptr, client.token).status, 200);  // member pickers
  EXPECT_EQ(t.call("GET", t.project_path(project, "/members"), nullptr, stranger.token).status, 404);
  // No token gives 401, while a valid token from outside the project gives 404.
  EXPECT_EQ(t.call("GET", t.project_path(project, "/members"), nullptr, "").status, 401);
  // The cast gives both pointers one type. colleague is a non-const member and client a const
  // local, and a braced list in a range-for needs elements of the same type.
  for (const Tokens* who : {static_cast<const Tokens*>(&colleague), &client}) {
    auto a = add({{"phone", stranger.phone}, {"role_key", "client"}}, *who);
    EXPECT_EQ(a.status, 403) << who->phone;
    EXPECT_EQ(a.detail(), "دسترسی لازم را ندارید");
    // id is the colleague's own row, so without the right a member cannot even rename themselves
    // through this route.
    EXPECT_EQ(patch(id, {{"display_name", "x"}}, *who).status, 403) << who->phone;
  }
  // The outsider is stopped at the project and gets 404, before the question of rights that gave
  // the members 403.
  EXPECT_EQ(add({{"phone", stranger.phone}, {"role_key", "client"}}, stranger).status, 404);
  // The manager, the colleague and the client: none of the refused adds let the stranger in.
  EXPECT_EQ(members(manager).size(), 3u);
  EXPECT_EQ(row_of(colleague)["display_name"], "");
}

}  // namespace
}  // namespace sv::team
