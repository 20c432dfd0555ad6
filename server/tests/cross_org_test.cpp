/*
 * Signs in the people of two organisations, gives each organisation a project, and then sends
 * requests across the border between them. The fixture builds both sides before each test and
 * keeps the tokens and ids that the requests are made of. One test compares what A's owner can
 * read before and after B's attempts, so a refused request that still wrote something there fails
 * it too. The other puts one person in both projects and checks that a package or role change on
 * B's side leaves their rights in A's project alone.
 */
#include <gtest/gtest.h>

#include "projects/roles.hpp"
#include "team_fixture.hpp"

namespace sv::team {
namespace {

using teamtest::json;
using teamtest::TeamApp;
using teamtest::Tokens;

// Two organisations, each with a project and a colleague. Nothing that one organisation's
// people send reaches the other's projects, members or log.
class CrossOrgTest : public ::testing::Test {
 protected:
  // The order matters: a project needs its owner's token, add needs the project, and the
  // invitation and member ids can be read back only once their rows exist.
  void SetUp() override {
    a = t.sign_in("09121111111");
    b = t.sign_in("09122222222");
    a_colleague = t.sign_in("09123333333");
    b_colleague = t.sign_in("09124444444");
    pa = t.create_project(a, "پروژهٔ الف");
    pb = t.create_project(b, "پروژهٔ ب");
    a_member = t.add(pa, a, a_colleague, "engineer");
    t.add(pb, b, b_colleague, "manager");
    auto inv = t.call("POST", t.project_path(pa, "/invitations"), {{"phone", "09125555555"}, {"role_key", "client"}}, a.token);
    ASSERT_EQ(inv.status, 201);
    // The id comes from the first entry of the list, so a second invitation sent before this line
    // could change which one the tests aim at.
    a_invitation = t.call("GET", t.project_path(pa, "/invitations"), nullptr, a.token).body[0]["id"];
    for (const auto& m : t.call("GET", "/api/v1/orgs/me/members", nullptr, a.token).body)
      if (m["user_id"] == t.user_id(a_colleague)) a_org_member = m["id"];
    // Without an id the organisation-member paths would end in a bare slash and their 404s would
    // prove nothing. A fatal failure in SetUp keeps the test body from running.
    ASSERT_FALSE(a_org_member.empty());
  }
  // What an outsider must never change, as A's people see it.
  json snapshot() {
    json s;
    s["project"] = t.call("GET", t.project_path(pa), nullptr, a.token).body;
    s["members"] = t.call("GET", t.project_path(pa, "/members"), nullptr, a.token).body;
    s["roles"] = t.call("GET", t.project_path(pa, "/roles"), nullptr, a.token).body;
    s["invitations"] = t.call("GET", t.project_path(pa, "/invitations"), nullptr, a.token).body;
    // With the log in the snapshot, a refused attempt that left nothing but an entry in A's log
    // still counts as a change.
    s["audit"] = t.call("GET", t.project_path(pa, "/audit"), nullptr, a.token).body;
    s["org"] = t.call("GET", "/api/v1/orgs/me", nullptr, a.token).body;
    s["org_members"] = t.call("GET", "/api/v1/orgs/me/members", nullptr, a.token).body;
    return s;
  }

  TeamApp t;
  Tokens a, b, a_colleague, b_colleague;
  std::string pa, pb, a_member, a_invitation, a_org_member;
};

TEST_F(CrossOrgTest, NoRequestReachesTheOtherOrganisation) {
  // Taken once SetUp has finished, so A's own members and invitation are already in it.
  const json before = snapshot();
  // This is the record the push tries to plant in A's project. snapshot makes no sync call, so the
  // query on synced_records at the end looks for it.
  const json change{{"entity", "attendance"}, {"id", "00000001-0000-4000-8000-000000000001"}, {"op", "upsert"},
                    {"client_rev", 1}, {"fields", {{"worker_name", "نفوذی"}, {"occurred_on", "2026-12-21"}}}};
  // Rows with four values expect 404 from both people. The two organisation-member rows give a
  // fifth value: B's owner gets 404 there, and the colleague 403.
  struct Case {
    std::string method, path;
    json body;
    int status;            // for B's owner
    int colleague = 404;   // for B's colleague, a plain member of B
  } cases[] = {
      // A's project through its own paths.
      {"GET", t.project_path(pa), nullptr, 404},
      {"PATCH", t.project_path(pa), {{"name", "تصاحب"}}, 404},
      {"GET", t.project_path(pa, "/me"), nullptr, 404},
      {"GET", t.project_path(pa, "/members"), nullptr, 404},
      {"POST", t.project_path(pa, "/members"), {{"phone", "09124444444"}, {"role_key", "manager"}}, 404},
      {"PATCH", t.project_path(pa, "/members/" + a_member), {{"status", "inactive"}}, 404},
      {"GET", t.project_path(pa, "/roles"), nullptr, 404},
      {"GET", t.project_path(pa, "/roles/engineer"), nullptr, 404},
      {"PUT", t.project_path(pa, "/roles/engineer/permissions"), {{"permissions", json::array()}}, 404},
      {"GET", t.project_path(pa, "/invitations"), nullptr, 404},
      {"POST", t.project_path(pa, "/invitations"), {{"phone", "09124444444"}, {"role_key", "manager"}}, 404},
      {"DELETE", t.project_path(pa, "/invitations/" + a_invitation), nullptr, 404},
      {"GET", t.project_path(pa, "/audit"), nullptr, 404},
      {"GET", t.project_path(pa, "/sync/pull?since=0"), nullptr, 404},
      {"POST", t.project_path(pa, "/sync/push"), {{"changes", json::array({change})}}, 404},
      // A's ids through B's own project.
      {"PATCH", t.project_path(pb, "/members/" + a_member), {{"role_key", "client"}}, 404},
      {"PATCH", t.project_path(pb, "/members/" + a_member), {{"display_name", "x"}}, 404},
      {"DELETE", t.project_path(pb, "/invitations/" + a_invitation), nullptr, 404},
      // A's organisation member through B's organisation.
      {"PATCH", "/api/v1/orgs/me/members/" + a_org_member, {{"status", "suspended"}}, 404, 403},
      {"PATCH", "/api/v1/orgs/me/members/" + a_org_member, {{"org_role", "admin"}}, 404, 403},
  };
  for (const Tokens* who : {&b, &b_colleague}) {
    for (const auto& c : cases) {
      auto r = t.call(c.method, c.path, c.body, who->token);
      // The address of the token set picks the expected column, b for status and b_colleague for
      // colleague.
      EXPECT_EQ(r.status, who == &b ? c.status : c.colleague) << who->phone << " " << c.method << " " << c.path;
      EXPECT_NE(r.detail(), "<no detail>") << c.method << " " << c.path;
    }
  }
  // A's colleague, the other way round.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", t.project_path(pb, "/members")}, {"GET", t.project_path(pb, "/audit")},
           {"GET", t.project_path(pb, "/roles")}, {"GET", t.project_path(pb, "/me")}}) {
    EXPECT_EQ(t.call(method, path, nullptr, a_colleague.token).status, 404) << path;
  }

  // B's own organisation actions stay in B.
  ASSERT_EQ(t.set_package(b, json::array()).status, 200);
  const json theirs = t.call("GET", "/api/v1/orgs/me/members", nullptr, b.token).body;
  // The two are B's owner and the colleague added in SetUp; A's colleague joins B only in the
  // other test.
  ASSERT_EQ(theirs.size(), 2u);
  for (const auto& m : theirs) {
    EXPECT_NE(m["user_id"], t.user_id(a));
    EXPECT_NE(m["user_id"], t.user_id(a_colleague));
  }
  for (const auto& e : t.call("GET", t.project_path(pb, "/audit"), nullptr, b.token).body)
    EXPECT_NE(e.value("actor_id", ""), t.user_id(a)) << e.dump();

  // Compared after both the refused requests and B's own package change, so it covers the two
  // together.
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(t.db().query("SELECT id FROM synced_records WHERE project_id = ?", {std::stoll(pa)}).size(), 0u);
}

TEST_F(CrossOrgTest, AMemberOfBothSeesEachOnlyThroughItsOwnRole) {
  // A's colleague joins B's project as a client: nothing of that reaches A's project.
  t.add(pb, b, a_colleague, "client");
  EXPECT_EQ(t.my_role(pb, a_colleague)["role_title"], "کارفرما");
  EXPECT_EQ(t.my_role(pa, a_colleague)["role_title"], "مهندس کارگاه");
  // B's package and role copies never touch A's project.
  ASSERT_EQ(t.set_package(b, json::array()).status, 200);
  ASSERT_EQ(t.set_permissions(pb, "engineer", json::array({"dashboard.read"}), b).status, 200);
  // B cut its engineer role to one permission, yet the engineer in A's project still has as many
  // as the built-in role.
  EXPECT_EQ(t.my_role(pa, a_colleague)["permissions"].size(), projects::find_role("engineer")->permissions.size());
  // The client role in B is not the one that was cut, and it answers with these three after the
  // package became an empty list. JSON arrays compare by position, so the order counts.
  EXPECT_EQ(t.my_role(pb, a_colleague)["permissions"], json({"dashboard.read", "daily_report.read", "photo.read"}));
}

}  // namespace
}  // namespace sv::team
