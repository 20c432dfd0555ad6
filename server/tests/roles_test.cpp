/*
 * Drives a project's role endpoints through the test app and checks how three rules combine: the
 * package masks permission keys without deleting them, saving a default role makes a copy for that
 * project only, and a manager cannot add keys they do not hold in force. The fixture signs in
 * three users over two projects; the tests then change a package or a role and compare replies,
 * effective keys and audit_log rows. Order matters within a test, because each change stays in
 * force for the steps after it.
 */
#include <gtest/gtest.h>

#include <set>

#include "projects/access.hpp"
#include "projects/roles.hpp"
#include "team_fixture.hpp"

namespace sv::team {
namespace {

using teamtest::holds;
using teamtest::json;
using teamtest::Reply;
using teamtest::TeamApp;
using teamtest::Tokens;

// Gives the built-in keys of a role in their stored order, not a project's edited copy. The role
// must be one that find_role knows, as the result is dereferenced unchecked.
std::vector<std::string> keys_of(std::string_view role) {
  const auto* r = projects::find_role(role);
  return {r->permissions.begin(), r->permissions.end()};
}

// Used where only membership matters. Comparing the JSON arrays directly also checks their order,
// which some tests do on purpose.
std::set<std::string> as_set(const json& list) { return {list.begin(), list.end()}; }

// The officer belongs to both projects and the engineer only to the first, so a test can edit a
// role in one project and see through the same person that the other is untouched. GoogleTest
// builds a new fixture object for each test.
class RolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = t.sign_in("09121111111");
    engineer = t.sign_in("09122222222");
    officer = t.sign_in("09123333333");
    project = t.create_project(owner);
    second = t.create_project(owner, "پروژهٔ دوم");
    t.add(project, owner, engineer, "engineer");
    t.add(project, owner, officer, "hse_officer");
    t.add(second, owner, officer, "hse_officer");
  }
  json roles(const std::string& p, const Tokens& who) {
    return t.call("GET", t.project_path(p, "/roles"), nullptr, who.token).body;
  }
  // Searches the list as seen by the given user and returns null when no role has the key.
  json role(const std::string& p, const std::string& key, const Tokens& who) {
    for (const auto& r : roles(p, who))
      if (r["key"] == key) return r;
    return nullptr;
  }
  json detail(const std::string& p, const std::string& key) {
    return t.call("GET", t.project_path(p, "/roles/" + key), nullptr, owner.token).body;
  }
  // Gives the engineer role member.manage so that an engineer can edit roles.
  void engineers_manage() {
    auto keys = keys_of("engineer");
    keys.push_back("member.manage");
    ASSERT_EQ(t.set_permissions(project, "engineer", keys, owner).status, 200);
  }

  TeamApp t;
  Tokens owner, engineer, officer;
  std::string project, second;
};

TEST_F(RolesTest, PackageMasksMyRoleWithoutDeletingAndSwitchingBackRestores) {
  ASSERT_EQ(t.set_package(owner, {"planning", "warehouse"}).status, 200);
  const json me = t.my_role(project, officer);
  // Only core and the two modules: the officer's safety, office and ticket keys are hidden.
  std::set<std::string> expected;
  // Builds the expected set from the default keys and the package rule itself, so it follows
  // changes to either. The fixed checks below guard against both sides being wrong in the same
  // way.
  for (const auto& k : keys_of("hse_officer"))
    if (orgs::Package::of({"planning", "warehouse"}).allows(k)) expected.insert(k);
  EXPECT_EQ(as_set(me["permissions"]), expected);
  EXPECT_TRUE(holds(me, "equipment.read"));
  EXPECT_TRUE(holds(me, "task.read"));
  EXPECT_FALSE(holds(me, "hse.write"));
  EXPECT_FALSE(holds(me, "document.read"));
  EXPECT_EQ(me["role_title"], "مسئول ایمنی (HSE)");

  // The role keeps its keys: the detail shows which are masked.
  const json d = detail(project, "hse_officer");
  // Compared as arrays, so the stored list must keep its order as well as its content while
  // masked.
  EXPECT_EQ(d["permissions"], json(keys_of("hse_officer")));
  EXPECT_EQ(as_set(d["masked_by_package"]),
            (std::set<std::string>{"hse.read", "hse.write", "qc.read", "checklist.read", "meeting.read",
                                   "document.read", "ticket.read", "ticket.write"}));

  // No role is saved in between: widening the package alone brings all the officer's keys back.
  // Finance and contracts stay off, yet nothing of this role remains masked.
  ASSERT_EQ(t.set_package(owner, {"planning", "warehouse", "safety", "office", "support"}).status, 200);
  EXPECT_EQ(as_set(t.my_role(project, officer)["permissions"]), as_set(json(keys_of("hse_officer"))));
  EXPECT_EQ(detail(project, "hse_officer")["masked_by_package"], json::array());
}

TEST_F(RolesTest, EveryEndpointEnforcesTheMaskedSet) {
  ASSERT_EQ(t.set_package(owner, {"safety"}).status, 200);
  // Asks for the membership directly, without a required key, to look at the effective set. Even
  // the project's owner loses keys outside the package, here everything but safety and the core.
  const projects::Membership m = [&] {
    auth::CurrentUser who{std::stoll(t.user_id(owner)), 0};
    return projects::require_member(t.app.ctx(), who, project);
  }();
  EXPECT_TRUE(m.has("hse.write"));
  EXPECT_FALSE(m.has("warehouse.read"));
  try {
    projects::require_member(t.app.ctx(), {std::stoll(t.user_id(owner)), 0}, project, "warehouse.read");
    // Reached only if no exception was thrown; without it the test would pass when the check lets
    // the key through.
    ADD_FAILURE() << "a masked key was let through";
  } catch (const http::ApiError& e) {
    EXPECT_EQ(e.status, 403);
    EXPECT_EQ(e.detail, "دسترسی لازم را ندارید");
  }

  // Through a real endpoint: the warehouse is out of the package, safety is in.
  const json movement{{"entity", "material_movement"}, {"id", "00000001-0000-4000-8000-000000000001"}, {"op", "upsert"},
                      {"client_rev", 1}, {"fields", {{"material", "سیمان"}, {"occurred_on", "2026-12-21"}}}};
  const json event{{"entity", "hse_event"}, {"id", "00000002-0000-4000-8000-000000000002"}, {"op", "upsert"},
                   {"client_rev", 1}, {"fields", {{"kind", "near_miss"}, {"title", "لغزش"}, {"occurred_on", "2026-12-21"}}}};
  // One request carries a refused and an accepted change. The request as a whole answers 200 and
  // the verdict is given per change, so a forbidden entry does not stop the one after it.
  auto push = t.call("POST", t.project_path(project, "/sync/push"), {{"changes", {movement, event}}}, owner.token);
  ASSERT_EQ(push.status, 200) << push.detail();
  std::map<std::string, std::string> verdict;
  // Keyed by record id so that the checks do not depend on the order of the results.
  for (const auto& r : push.body["results"]) verdict[r["id"]] = r["status"];
  EXPECT_EQ(verdict[movement["id"]], "forbidden");
  EXPECT_EQ(verdict[event["id"]], "created");
  // Looks only at rows with ghost = 0, so it shows that the refused movement left no such record.
  EXPECT_EQ(t.db().query("SELECT id FROM synced_records WHERE entity = 'material_movement' AND ghost = 0").size(), 0u);

  // The manager still runs the team: those keys are in every package.
  for (auto k : {"member.read", "member.manage", "project.manage"}) EXPECT_TRUE(m.has(k)) << k;
}

TEST_F(RolesTest, SavingADefaultRoleMakesThisProjectsOwnCopy) {
  EXPECT_EQ(role(project, "hse_officer", owner)["is_custom"], false);
  const json keys = {"hse.write", "dashboard.read", "hse.read", "task.write"};
  auto r = t.set_permissions(project, "hse_officer", keys, owner);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["is_custom"], true);
  EXPECT_EQ(r.body["permissions"], keys);  // in the order sent
  EXPECT_EQ(r.body["title"], "مسئول ایمنی (HSE)");

  EXPECT_EQ(role(project, "hse_officer", owner)["is_custom"], true);
  // Equal to the length of the saved list, so none of the four keys is masked here.
  EXPECT_EQ(role(project, "hse_officer", owner)["effective_count"], 4);
  EXPECT_EQ(t.my_role(project, officer)["permissions"], keys);
  // The other project keeps the default.
  EXPECT_EQ(role(second, "hse_officer", owner)["is_custom"], false);
  EXPECT_EQ(detail(second, "hse_officer")["permissions"], json(keys_of("hse_officer")));
  EXPECT_EQ(as_set(t.my_role(second, officer)["permissions"]), as_set(json(keys_of("hse_officer"))));
  // The copy is made per role: saving one leaves the project's other roles on their defaults.
  for (const auto& other : roles(project, owner)) {
    if (other["key"] != "hse_officer") {
      EXPECT_EQ(other["is_custom"], false) << other["key"];
    }
  }

  auto entries = t.db().query("SELECT * FROM audit_log WHERE action = 'role.permissions'");
  // Must hold before entries[0] is touched. The single row also shows that the first save is
  // logged once, with the default list as its old value.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text("entity_type"), "role");
  EXPECT_EQ(entries[0].text("entity_id"), "hse_officer");
  // The outer parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(json::parse(entries[0].text("old_json")), (json{{"permissions", keys_of("hse_officer")}}));
  EXPECT_EQ(json::parse(entries[0].text("new_json")), (json{{"permissions", keys}}));

  // The same list again changes nothing and records nothing; an empty list is a role with no keys.
  EXPECT_EQ(t.set_permissions(project, "hse_officer", keys, owner).status, 200);
  EXPECT_EQ(t.db().query("SELECT id FROM audit_log WHERE action = 'role.permissions'").size(), 1u);
  ASSERT_EQ(t.set_permissions(project, "hse_officer", json::array(), owner).status, 200);
  EXPECT_EQ(t.my_role(project, officer)["permissions"], json::array());
}

TEST_F(RolesTest, PermissionListsAreCheckedAgainstTheCatalogue) {
  struct Case {
    json body;
    int status;
    std::string detail;
  } cases[] = {
      {json::object(), 400, "فهرستِ دسترسی‌ها معتبر نیست"},
      {{{"permissions", "task.read"}}, 400, "فهرستِ دسترسی‌ها معتبر نیست"},
      {{{"permissions", {"task.read", 7}}}, 400, "فهرستِ دسترسی‌ها معتبر نیست"},
      {{{"permissions", {"task.read", "admin.everything"}}}, 400, "دسترسیِ «admin.everything» شناخته نیست"},
      {{{"permissions", {"task.read", "TASK.READ"}}}, 400, "دسترسیِ «TASK.READ» شناخته نیست"},
  };
  for (const auto& c : cases) {
    // Sent with a plain call because set_permissions takes just the list, while some of these
    // bodies are malformed around it.
    auto r = t.call("PUT", t.project_path(project, "/roles/client/permissions"), c.body, owner.token);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.detail(), c.detail) << c.body.dump();
  }
  // Five refused saves must not have created a project copy.
  EXPECT_EQ(role(project, "client", owner)["is_custom"], false);

  // "owner" names no role, so the answer is 404 although the key sent with it is valid.
  auto unknown = t.set_permissions(project, "owner", json::array({"task.read"}), owner);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.detail(), "نقش پیدا نشد");
  EXPECT_EQ(t.call("GET", t.project_path(project, "/roles/nobody"), nullptr, owner.token).status, 404);

  // Repeats are kept once, in their first place.
  auto r = t.set_permissions(project, "client", {"task.read", "photo.read", "task.read"}, owner);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["permissions"], json({"task.read", "photo.read"}));
}

TEST_F(RolesTest, AManagerAddsOnlyKeysHeldInForce) {
  engineers_manage();
  // hse.write is not the engineer's, but the officer role has it already: sent back, it passes.
  auto keep = keys_of("hse_officer");
  // The erase needs the key to be present, which the default officer role ensures; erasing at
  // end() would be undefined.
  keep.erase(std::find(keep.begin(), keep.end(), "ticket.write"));
  keep.push_back("schedule.manage");  // the engineer holds this one
  // Only added keys are compared with what the editor holds. Dropping ticket.write and returning
  // hse.write need no right of their own, and schedule.manage passes because the engineer has it.
  auto r = t.set_permissions(project, "hse_officer", keep, engineer);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["permissions"], json(keep));

  auto add_foreign = keep;
  add_foreign.push_back("finance.manage");
  auto refused = t.set_permissions(project, "hse_officer", add_foreign, engineer);
  EXPECT_EQ(refused.status, 403);
  // The refusal names the permission by its title, not by its key finance.manage.
  EXPECT_EQ(refused.detail(), "دسترسیِ «مدیریتِ حساب‌ها و ابطالِ تراکنش» را خودتان ندارید و نمی‌توانید به نقشی بدهید");
  // Nor onto the engineer's own role.
  auto self = keys_of("engineer");
  self.push_back("member.manage");
  self.push_back("project.manage");
  EXPECT_EQ(t.set_permissions(project, "engineer", self, engineer).status, 403);
  EXPECT_FALSE(holds(t.my_role(project, engineer), "project.manage"));

  // A key the engineer's role stores but the package masks is not held in force.
  ASSERT_EQ(t.set_package(owner, {"warehouse", "planning", "contracts", "office", "support"}).status, 200);
  // checklist.read: the engineer's role stores it, but safety is off.
  EXPECT_EQ(t.set_permissions(project, "client", {"dashboard.read", "checklist.read"}, engineer).status, 403);
  // Masked keys the drawer sends back (hse.*, qc.read, checklist.read) pass unchanged.
  keep.erase(std::find(keep.begin(), keep.end(), "ticket.read"));
  ASSERT_EQ(t.set_permissions(project, "hse_officer", keep, engineer).status, 200);
  EXPECT_EQ(detail(project, "hse_officer")["permissions"], json(keep));
  // Three saves took effect: the one in engineers_manage and the two of the officer role. The
  // three refused saves in between left no row.
  EXPECT_EQ(t.db().query("SELECT id FROM audit_log WHERE action = 'role.permissions'").size(), 3u);
}

TEST_F(RolesTest, NoRoleIsHandedOutBeyondTheManagersOwnKeys) {
  engineers_manage();
  const Tokens newcomer = t.sign_in("09124444444");
  // Member paths take the membership id, which differs from the user id, so it is looked up in the
  // member list by user.
  const std::string officer_id = [&] {
    for (const auto& m : t.call("GET", t.project_path(project, "/members"), nullptr, owner.token).body)
      if (m["user_id"] == t.user_id(officer)) return m["id"].get<std::string>();
    return std::string();
  }();
  const std::string kBeyond = "این نقش دسترسی‌هایی دارد که خودتان ندارید";
  struct Case {
    std::string method, path;
    // Covers the three ways to give someone a role: inviting a phone number, adding a user
    // directly and changing an existing member. Each has to apply the same limit with the same
    // message.
    json body;
  } refused[] = {
      {"POST", "/invitations", {{"phone", "09127777777"}, {"role_key", "manager"}}},
      {"POST", "/members", {{"phone", newcomer.phone}, {"role_key", "manager"}}},
      {"POST", "/members", {{"phone", newcomer.phone}, {"role_key", "hse_officer"}}},  // hse.write
      {"PATCH", "/members/" + officer_id, {{"role_key", "manager"}}},
  };
  for (const auto& c : refused) {
    auto r = t.call(c.method, t.project_path(project, c.path), c.body, engineer.token);
    EXPECT_EQ(r.status, 403) << c.method << c.path << c.body.dump();
    EXPECT_EQ(r.detail(), kBeyond) << c.path;
  }
  // The refusals had no side effects: no invitation stored, the officer's role unchanged, and the
  // newcomer still outside. For a non-member the project answers 404, not 403.
  EXPECT_EQ(t.db().query("SELECT id FROM invitations").size(), 0u);
  EXPECT_EQ(t.my_role(project, officer)["role_title"], "مسئول ایمنی (HSE)");
  EXPECT_EQ(t.call("GET", t.project_path(project), nullptr, newcomer.token).status, 404);

  // Roles within the engineer's own keys are fine.
  EXPECT_EQ(t.call("POST", t.project_path(project, "/members"), {{"phone", newcomer.phone}, {"role_key", "client"}},
                   engineer.token)
                .status,
            201);
  // The engineer's own role is allowed as well: the limit is on keys beyond the manager's own, so
  // an equal set passes.
  EXPECT_EQ(t.call("POST", t.project_path(project, "/invitations"), {{"phone", "09127777777"}, {"role_key", "engineer"}},
                   engineer.token)
                .status,
            201);
}

TEST_F(RolesTest, CountsAndWeakRolesFollowThePackage) {
  struct Case {
    json modules;
    std::string role;
    int effective, masked;
    bool weak;
  } cases[] = {
      {{"warehouse", "finance", "planning", "contracts", "safety", "office", "support"}, "manager", 36, 0, false},
      {{"warehouse", "finance", "planning", "contracts", "safety"}, "manager", 24, 12, false},
      {json::array(), "manager", 6, 30, true},
      {json::array(), "client", 3, 8, true},
      {{"office"}, "client", 7, 4, false},
      {{"planning", "contracts"}, "client", 5, 6, true},
  };
  for (const auto& c : cases) {
    // Each call replaces the previous package, so the cases do not build on one another.
    ASSERT_EQ(t.set_package(owner, c.modules).status, 200);
    const json r = role(project, c.role, owner);
    EXPECT_EQ(r["effective_count"], c.effective) << c.role << c.modules.dump();
    EXPECT_EQ(r["masked_count"], c.masked) << c.role << c.modules.dump();
    EXPECT_EQ(r["weak_in_package"], c.weak) << c.role << c.modules.dump();
  }
  // The narrow package of the last case is still in force here: it lowers counts but removes no
  // role from the list.
  const json first = roles(project, owner)[0];
  EXPECT_EQ(first["key"], "manager");
  EXPECT_EQ(first["title"], "مدیر پروژه");
  EXPECT_EQ(roles(project, owner).size(), projects::default_roles().size());
}

TEST_F(RolesTest, ReadingRolesNeedsMemberReadAndSavingNeedsMemberManage) {
  const Tokens client = t.sign_in("09125555555");
  t.add(project, owner, client, "client");  // no member.read
  EXPECT_EQ(t.call("GET", t.project_path(project, "/roles"), nullptr, engineer.token).status, 200);
  EXPECT_EQ(t.call("GET", t.project_path(project, "/roles/client"), nullptr, engineer.token).status, 200);
  EXPECT_EQ(t.call("GET", t.project_path(project, "/roles"), nullptr, client.token).status, 403);
  // engineers_manage is deliberately not called, so the engineer can read roles but lacks
  // member.manage. The general message shows that the refusal is about the right to save, not
  // about a particular key in the list.
  auto r = t.set_permissions(project, "client", json::array({"dashboard.read"}), engineer);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.detail(), "دسترسی لازم را ندارید");
  EXPECT_EQ(role(project, "client", owner)["is_custom"], false);
}

}  // namespace
}  // namespace sv::team
