/*
 * Checks organisations on two levels: the module table and Package directly, then the organisation
 * endpoints through a TeamApp. In the endpoint tests SetUp gives one owner a project, and
 * colleagues join the organisation by being added to that project. The /orgs/me paths carry no
 * organisation id, so the caller's token decides which one is read or changed. Refused calls are
 * followed by a read to show that state is unchanged, and the last test compares the audit rows
 * that the successful calls leave.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orgs/catalogue.hpp"
#include "projects/roles.hpp"
#include "team_fixture.hpp"

namespace sv::orgs {
namespace {

using teamtest::TeamApp;
using teamtest::json;
using teamtest::Reply;
using teamtest::Tokens;

// The order matters: it is compared with vectors and JSON arrays, and has to match the order in
// which a full package lists its modules.
const std::vector<std::string> kOptional = {"warehouse", "finance", "planning", "contracts",
                                            "safety",    "office",  "support"};

TEST(ModuleTable, HoldsEachPermissionKeyOnceAndOnlyCoreIsAlwaysOn) {
  std::map<std::string_view, int> seen;
  std::vector<std::string> always;
  for (const auto& m : modules()) {
    EXPECT_FALSE(m.title.empty()) << m.key;
    if (m.always_on) always.emplace_back(m.key);
    for (auto k : m.permissions) ++seen[k];
  }
  EXPECT_EQ(always, std::vector<std::string>{"core"});
  // Taken before the loop because seen[k] inserts a zero for a missing key and would change the
  // size. Equal sizes, together with a count of 1 for each known key, rule out a missing key, a
  // repeated one and one that projects does not know.
  ASSERT_EQ(seen.size(), projects::permission_keys().size());
  for (auto k : projects::permission_keys()) {
    EXPECT_EQ(seen[k], 1) << k;
    EXPECT_FALSE(projects::permission_title(k).empty()) << k;
  }
  // The team and the activity log can never be switched off, or nobody could switch back.
  for (auto k : {"member.read", "member.manage", "project.manage"}) EXPECT_TRUE(module_of(k)->always_on) << k;
}

TEST(ModuleTable, PackageMasksOnlyWhatIsSwitchedOff) {
  const Package p = Package::of({"finance", "core", "finance", "office"});
  // "core" is dropped because it is always on, and the second "finance" because it repeats. What
  // stays keeps the order given.
  EXPECT_EQ(p.optional_keys(), (std::vector<std::string>{"finance", "office"}));
  EXPECT_TRUE(p.allows("member.manage"));
  EXPECT_TRUE(p.allows("finance.manage"));
  EXPECT_TRUE(p.allows("letter.archive"));
  EXPECT_FALSE(p.allows("warehouse.read"));
  // A key that belongs to no module is refused, not let through as unrestricted.
  EXPECT_FALSE(p.allows("made.up"));
  EXPECT_EQ(Package::from_stored(p.stored()).optional_keys(), p.optional_keys());
  // No stored value means the full package, and full() in turn stores nothing. An empty list is
  // something else: a real package with only the always-on module left, so dashboard.read passes
  // and task.read does not.
  EXPECT_EQ(Package::from_stored(std::nullopt).optional_keys(), kOptional);
  EXPECT_FALSE(Package::full().stored());
  EXPECT_TRUE(Package::of({}).allows("dashboard.read"));
  EXPECT_FALSE(Package::of({}).allows("task.read"));
}

class OrgsTest : public ::testing::Test {
 protected:
  // The owner needs a project from the start, because which organisation /orgs/me answers with
  // depends on whether the caller's own one has any.
  void SetUp() override {
    owner = t.sign_in("09121111111");
    project = t.create_project(owner);
  }
  Reply org(const Tokens& who) { return t.call("GET", "/api/v1/orgs/me", nullptr, who.token); }
  Reply onboard(const json& body, const Tokens& who) {
    return t.call("POST", "/api/v1/orgs/me/onboarding", body, who.token);
  }
  // Returns only the body, so a refused call shows up as an unexpected value and not as a status.
  json members(const Tokens& who) { return t.call("GET", "/api/v1/orgs/me/members", nullptr, who.token).body; }
  // The organisation membership id of a user, as the owner lists it.
  std::string org_member_id(const Tokens& who) {
    const std::string uid = t.user_id(who);
    for (const auto& m : members(owner))
      if (m["user_id"] == uid) return m["id"];
    ADD_FAILURE() << "not a member: " << who.phone;
    return {};
  }
  Reply patch_member(const std::string& id, const json& body, const Tokens& who) {
    return t.call("PATCH", "/api/v1/orgs/me/members/" + id, body, who.token);
  }

  TeamApp t;
  Tokens owner;
  std::string project;
};

TEST_F(OrgsTest, EveryNewUserOwnsAnOrganisationWithTheFullPackage) {
  const Tokens fresh = t.sign_in("09129999999");
  auto r = org(fresh);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["name"], "سازمانِ من");
  EXPECT_EQ(r.body["my_org_role"], "owner");
  EXPECT_EQ(r.body["my_user_id"], t.user_id(fresh));
  EXPECT_EQ(r.body["owner_user_id"], t.user_id(fresh));
  // Compared as an array, so the order of the modules counts as well as which ones are present.
  EXPECT_EQ(r.body["modules"], json(kOptional));
  EXPECT_EQ(t.call("GET", "/api/v1/orgs/me", nullptr, "").status, 401);
}

TEST_F(OrgsTest, CataloguesAnswerTheirShapes) {
  auto mods = t.call("GET", "/api/v1/orgs/modules", nullptr, owner.token);
  ASSERT_EQ(mods.status, 200);
  ASSERT_EQ(mods.body["modules"].size(), modules().size());
  std::size_t total = 0;
  for (const auto& m : mods.body["modules"]) total += m["permission_count"].get<std::size_t>();
  // A total fixed by hand: adding or removing a permission key fails here until the number is
  // changed. Six of the 36 belong to core, as the next check shows.
  EXPECT_EQ(total, 36u);
  EXPECT_EQ(mods.body["modules"][0], (json{{"key", "core"}, {"title", "پایه: داشبورد، گزارش روزانه و تیم"},
                                           {"always_on", true}, {"permission_count", 6}}));

  auto roles = t.call("GET", "/api/v1/orgs/roles", nullptr, owner.token);
  std::set<std::string> keys;
  for (const auto& r : roles.body["roles"]) keys.insert(r["key"].get<std::string>());
  for (auto k : {"supervisor", "pm", "client"}) EXPECT_TRUE(keys.count(k)) << k;  // the first-run choices

  auto perms = t.call("GET", "/api/v1/orgs/permissions", nullptr, owner.token);
  ASSERT_EQ(perms.body["groups"].size(), modules().size());
  // Positions are part of the check: finance has to be the third group, and finance.manage the
  // third permission in it.
  const json finance = perms.body["groups"][2];
  EXPECT_EQ(finance["module"], "finance");
  EXPECT_EQ(finance["module_title"], "مالی و تنخواه");
  EXPECT_EQ(finance["always_on"], false);
  EXPECT_EQ(finance["permissions"][2], (json{{"key", "finance.manage"}, {"title", "مدیریتِ حساب‌ها و ابطالِ تراکنش"}}));
  for (const char* path : {"/api/v1/orgs/modules", "/api/v1/orgs/roles", "/api/v1/orgs/permissions"})
    EXPECT_EQ(t.call("GET", path, nullptr, "").status, 401) << path;
}

TEST_F(OrgsTest, OnboardingNamesTheOrganisationAndMakesOnlyTheFirstProject) {
  const Tokens fresh = t.sign_in("09129999999");
  // The spaces around both names are deliberate; they must be gone from the reply, the
  // organisation and the project.
  auto r = onboard({{"name", "  شرکت ساختمانی نمونه "},
                    {"professional_role_key", "supervisor"},
                    {"modules", {"safety", "finance"}},
                    {"first_project_name", " کارگاه پاسداران "}},
                   fresh);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["name"], "شرکت ساختمانی نمونه");
  const std::string first = r.body["first_project_id"];

  auto o = org(fresh).body;
  EXPECT_EQ(o["name"], "شرکت ساختمانی نمونه");
  // The modules come back in the order sent, safety before finance, not in the order of the module
  // table.
  EXPECT_EQ(o["modules"], json({"safety", "finance"}));
  EXPECT_EQ(members(fresh)[0]["professional_role_key"], "supervisor");
  auto projects = t.call("GET", "/api/v1/projects", nullptr, fresh.token).body;
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0]["id"], first);
  EXPECT_EQ(projects[0]["name"], "کارگاه پاسداران");
  // Whatever the professional role, inviting and permissions stay with the owner.
  EXPECT_TRUE(teamtest::holds(t.my_role(first, fresh), "member.manage"));

  // Finishing again (a double Enter, or first run after the wizard) makes no second project;
  // modules left out mean the full package.
  auto again = onboard({{"name", "شرکت ساختمانی نمونه"}, {"first_project_name", "کارگاه دوم"}}, fresh);
  ASSERT_EQ(again.status, 200) << again.detail();
  EXPECT_FALSE(again.body.contains("first_project_id"));
  EXPECT_EQ(t.call("GET", "/api/v1/projects", nullptr, fresh.token).body.size(), 1u);
  EXPECT_EQ(org(fresh).body["modules"], json(kOptional));

  // Without a first project name nothing is made; the first run's call looks like this.
  const Tokens other = t.sign_in("09128888888");
  auto plain = onboard({{"name", "سازمانِ من"}, {"professional_role_key", "pm"}}, other);
  ASSERT_EQ(plain.status, 200);
  // Compares the whole body, so first_project_id must be absent and not merely null.
  EXPECT_EQ(plain.body, (json{{"name", "سازمانِ من"}}));
  EXPECT_EQ(t.call("GET", "/api/v1/projects", nullptr, other.token).body, json::array());
}

TEST_F(OrgsTest, BadOnboardingInputChangesNothing) {
  // A blank, a missing and a non-text name each have their own message. The long names are one
  // over the limit of 120, and being ASCII they exceed it whether bytes or characters are counted.
  struct Case {
    json body;
    std::string detail;
  } cases[] = {
      {{{"name", "   "}}, "نام سازمان را وارد کنید"},
      {{{"name", std::string(121, 'x')}}, "نام سازمان حداکثر ۱۲۰ نویسه باشد"},
      {json::object(), "فیلد «name» لازم است"},
      {{{"name", 12}}, "فیلد «name» باید متن باشد"},
      {{{"name", "الف"}, {"professional_role_key", "king"}}, "این نقشِ حرفه‌ای شناخته نیست"},
      {{{"name", "الف"}, {"modules", "finance"}}, "فهرستِ ماژول‌ها معتبر نیست"},
      {{{"name", "الف"}, {"modules", json::array({1})}}, "فهرستِ ماژول‌ها معتبر نیست"},
      {{{"name", "الف"}, {"modules", {"finance", "casino"}}}, "ماژولِ «casino» شناخته نیست"},
      {{{"name", "الف"}, {"first_project_name", std::string(121, 'p')}}, "نام پروژه حداکثر ۱۲۰ نویسه باشد"},
  };
  for (const auto& c : cases) {
    auto r = onboard(c.body, owner);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.detail(), c.detail) << c.body.dump();
  }
  // Several cases pair a valid name with one bad field. The old name must survive them, so nothing
  // may be kept from a request until all its fields have passed.
  EXPECT_EQ(org(owner).body["name"], "سازمانِ من");
  EXPECT_EQ(org(owner).body["modules"], json(kOptional));
  // The one project is the one from SetUp; the rejected project name must not have added another.
  EXPECT_EQ(t.call("GET", "/api/v1/projects", nullptr, owner.token).body.size(), 1u);
}

TEST_F(OrgsTest, AColleagueWorksInTheInvitingOrganisationUntilTheirOwnHasAProject) {
  const Tokens colleague = t.sign_in("09122222222");
  EXPECT_EQ(org(colleague).body["my_org_role"], "owner");  // their own, still empty
  // Being added to a project also makes the colleague a member of the organisation that owns it.
  t.add(project, owner, colleague, "engineer");

  auto o = org(colleague).body;
  EXPECT_EQ(o["my_org_role"], "member");
  EXPECT_EQ(o["owner_user_id"], t.user_id(owner));
  EXPECT_EQ(o["my_user_id"], t.user_id(colleague));
  // The owner and the colleague; an ordinary member may read this list too.
  EXPECT_EQ(members(colleague).size(), 2u);
  // Only the owner sets an organisation up.
  auto r = onboard({{"name", "تصاحب"}}, colleague);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.detail(), "فقط مالکِ سازمان می‌تواند آن را راه‌اندازی کند");
  EXPECT_EQ(org(owner).body["name"], "سازمانِ من");

  // A project the colleague creates counts for their own organisation, not the inviting one, and
  // from then on /orgs/me answers with their own again.
  t.create_project(colleague, "پروژهٔ خودم");
  EXPECT_EQ(org(colleague).body["my_org_role"], "owner");
}

TEST_F(OrgsTest, PackageIsSetByAdministratorsOnly) {
  const Tokens admin = t.sign_in("09122222222");
  const Tokens member = t.sign_in("09123333333");
  t.add(project, owner, admin, "engineer");
  t.add(project, owner, member, "client");
  // The role in the project and the role in the organisation are separate: this engineer becomes
  // an administrator without any change in the project.
  ASSERT_EQ(patch_member(org_member_id(admin), {{"org_role", "admin"}}, owner).status, 200);

  auto r = t.set_package(owner, {"office", "core", "finance", "office"});
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["modules"], json({"office", "finance"}));  // always-on and repeats dropped, order kept
  EXPECT_EQ(t.set_package(admin, json::array()).status, 200);
  // The admin's empty list must stay empty when read back and not turn into the full package.
  EXPECT_EQ(org(owner).body["modules"], json::array());

  auto refused = t.set_package(member, json(kOptional));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.detail(), "فقط مدیرِ سیستمِ سازمان می‌تواند این کار را بکند");
  // One unknown key spoils the whole list; the valid "finance" beside it is not applied.
  for (const json& bad : {json("finance"), json({"finance", "casino"}), json::array({nullptr})})
    EXPECT_EQ(t.set_package(owner, bad).status, 400) << bad.dump();
  // A body without modules is refused here, while onboarding takes the same omission as the full
  // package.
  EXPECT_EQ(t.call("PUT", "/api/v1/orgs/me/package", json::object(), owner.token).status, 400);
  EXPECT_EQ(org(owner).body["modules"], json::array());
}

TEST_F(OrgsTest, MemberRulesOwnerAndAdmins) {
  const Tokens admin = t.sign_in("09122222222");
  const Tokens admin2 = t.sign_in("09124444444");
  const Tokens member = t.sign_in("09123333333");
  const Tokens member2 = t.sign_in("09125555555");
  for (const Tokens* who : {&admin, &admin2, &member, &member2}) t.add(project, owner, *who, "engineer");
  const std::string o = org_member_id(owner), a = org_member_id(admin), a2 = org_member_id(admin2),
                    m = org_member_id(member), m2 = org_member_id(member2);
  ASSERT_EQ(patch_member(a, {{"org_role", "admin"}}, owner).status, 200);
  ASSERT_EQ(patch_member(a2, {{"org_role", "admin"}}, owner).status, 200);

  const std::string kOwnerRow = "مالکِ سازمان را نمی‌توان معلق یا جابه‌جا کرد";
  const std::string kOwnRow = "ردیفِ خودتان را نمی‌توانید تغییر دهید";
  const std::string kOnlyOwner = "فقط مالکِ سازمان می‌تواند مدیرِ سیستم تعیین یا برکنار کند";
  const std::string kOnlyAdmin = "فقط مدیرِ سیستمِ سازمان می‌تواند این کار را بکند";
  // The cases run in order on shared rows, and each success is undone by a later one: m is
  // suspended and reactivated, a2 likewise, m2 is promoted and demoted. The messages also fix
  // which rule wins when two apply. The owner acting on their own row gets the owner-row message,
  // and a plain member acting on theirs is told that only an administrator may do this.
  struct Case {
    const Tokens* who;
    std::string id;
    json body;
    int status;
    std::string detail;  // empty: success
  } cases[] = {
      {&admin, o, {{"status", "suspended"}}, 403, kOwnerRow},
      {&admin, o, {{"org_role", "member"}}, 403, kOwnerRow},
      {&owner, o, {{"status", "suspended"}}, 403, kOwnerRow},
      {&admin, a, {{"status", "suspended"}}, 403, kOwnRow},
      {&admin, a, {{"org_role", "member"}}, 403, kOwnRow},
      {&admin, m, {{"org_role", "admin"}}, 403, kOnlyOwner},
      {&admin, a2, {{"org_role", "member"}}, 403, kOnlyOwner},
      {&member, m2, {{"status", "suspended"}}, 403, kOnlyAdmin},
      {&member, m, {{"status", "suspended"}}, 403, kOnlyAdmin},
      {&admin, m, {{"status", "suspended"}}, 200, ""},
      {&admin, m, {{"status", "active"}}, 200, ""},
      {&admin, a2, {{"status", "suspended"}}, 200, ""},
      {&owner, a2, {{"status", "active"}}, 200, ""},
      {&owner, m2, {{"org_role", "admin"}}, 200, ""},
      {&owner, m2, {{"org_role", "member"}}, 200, ""},
      {&owner, m, {{"org_role", "owner"}}, 400, "اختیار در سازمان باید «مدیر سیستم» یا «عضو» باشد"},
      {&owner, m, {{"status", "gone"}}, 400, "وضعیت باید «فعال» یا «معلق» باشد"},
      {&owner, m, json::object(), 400, "اختیار یا وضعیت را بفرستید"},
      {&owner, "999999", {{"status", "active"}}, 404, "عضو پیدا نشد"},
      {&owner, "x1", {{"status", "active"}}, 404, "عضو پیدا نشد"},
  };
  for (const auto& c : cases) {
    auto r = patch_member(c.id, c.body, *c.who);
    EXPECT_EQ(r.status, c.status) << c.who->phone << " " << c.id << " " << c.body.dump();
    // Successful cases carry no message to compare.
    if (!c.detail.empty()) {
      EXPECT_EQ(r.detail(), c.detail) << c.id << " " << c.body.dump();
    }
  }
  // After all the cases the roles and states must be back where they began. A membership missing
  // from the list would read as a pair of empty strings and fail the comparison.
  std::map<std::string, std::pair<std::string, std::string>> now;
  for (const auto& row : members(owner)) now[row["id"]] = {row["org_role"], row["status"]};
  EXPECT_EQ(now[o], std::make_pair(std::string("owner"), std::string("active")));
  EXPECT_EQ(now[a], std::make_pair(std::string("admin"), std::string("active")));
  EXPECT_EQ(now[a2], std::make_pair(std::string("admin"), std::string("active")));
  EXPECT_EQ(now[m], std::make_pair(std::string("member"), std::string("active")));
  EXPECT_EQ(now[m2], std::make_pair(std::string("member"), std::string("active")));

  // The reply is the member's row as it stands after the change, so the new status is already in
  // it.
  auto row = patch_member(m, {{"status", "suspended"}}, owner).body;
  EXPECT_EQ(row["id"], m);
  EXPECT_EQ(row["user_id"], t.user_id(member));
  EXPECT_EQ(row["phone"], member.phone);
  EXPECT_EQ(row["org_role"], "member");
  EXPECT_EQ(row["status"], "suspended");
}

TEST_F(OrgsTest, ASuspendedMemberLosesTheOrganisationsProjectsUntilReactivated) {
  const Tokens member = t.sign_in("09123333333");
  t.add(project, owner, member, "engineer");
  const std::string id = org_member_id(member);
  ASSERT_EQ(patch_member(id, {{"status", "suspended"}}, owner).status, 200);
  // The project answers 404, not 403, as if it did not exist for the suspended member.
  EXPECT_EQ(t.call("GET", t.project_path(project), nullptr, member.token).status, 404);
  EXPECT_EQ(t.call("GET", "/api/v1/projects", nullptr, member.token).body, json::array());
  EXPECT_EQ(org(member).body["my_org_role"], "owner");  // back to their own
  ASSERT_EQ(patch_member(id, {{"status", "active"}}, owner).status, 200);
  // Access returns without the member being added again, so suspending may not remove their place
  // in the project.
  EXPECT_EQ(t.call("GET", t.project_path(project), nullptr, member.token).status, 200);
}

TEST_F(OrgsTest, OrganisationActionsAreInTheActivityLog) {
  const Tokens member = t.sign_in("09123333333");
  t.add(project, owner, member, "engineer");
  const std::string id = org_member_id(member);
  // The replies are not checked here; a call that failed would leave no entry, and the row count
  // below would show it.
  onboard({{"name", "شرکت نمونه"}, {"professional_role_key", "pm"}}, owner);
  t.set_package(owner, json::array({"finance"}));
  t.set_package(owner, json::array({"finance"}));  // no change, no entry
  patch_member(id, {{"org_role", "admin"}}, owner);

  // Organisation-level entries carry no project id, which keeps project entries out. Sorting by id
  // gives the order of the calls, and the expected rows follow it: four calls, three entries.
  auto rows = t.db().query("SELECT * FROM audit_log WHERE project_id IS NULL ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  // A member entry lists only the field that changed, plus the user id on both sides to tell whose
  // row it was. A professional role not yet chosen is logged as null.
  struct Expect {
    std::string action, entity_type;
    json old_values, new_values;
  } expected[] = {
      {"org.onboarding", "organisation", {{"name", "سازمانِ من"}, {"professional_role_key", nullptr}},
       {{"name", "شرکت نمونه"}, {"professional_role_key", "pm"}}},
      {"org.package", "organisation", {{"modules", kOptional}}, {{"modules", json::array({"finance"})}}},
      {"org.member", "org_member", {{"org_role", "member"}, {"user_id", t.user_id(member)}},
       {{"org_role", "admin"}, {"user_id", t.user_id(member)}}},
  };
  // The project's row supplies the organisation id that each entry has to carry.
  const auto org_id = t.db().query_one("SELECT org_id FROM projects WHERE id = ?", {std::stoll(project)})->integer("org_id");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text("action"), expected[i].action);
    EXPECT_EQ(rows[i].text("entity_type"), expected[i].entity_type);
    EXPECT_EQ(rows[i].integer("org_id"), org_id);
    EXPECT_EQ(std::to_string(rows[i].integer("actor_id")), t.user_id(owner));
    // Parsing before comparing makes key order and spacing in the stored text irrelevant.
    EXPECT_EQ(json::parse(rows[i].text("old_json")), expected[i].old_values) << expected[i].action;
    EXPECT_EQ(json::parse(rows[i].text("new_json")), expected[i].new_values) << expected[i].action;
  }
}

}  // namespace
}  // namespace sv::orgs
