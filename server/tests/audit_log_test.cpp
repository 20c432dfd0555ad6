/*
 * Tests reading a project's audit log through the HTTP endpoint: order and content of entries, who
 * may read, the action filter, and entries that belong to a whole organisation. Entries come
 * either from real team requests or straight from the recorder, when a test needs action codes of
 * its own choosing. The clock is the fixture's and moves only when told, so times can be compared
 * exactly.
 */
#include <gtest/gtest.h>

#include "audit/recorder.hpp"
#include "projects/roles.hpp"
#include "team_fixture.hpp"

namespace sv::audit {
namespace {

using teamtest::json;
using teamtest::Reply;
using teamtest::TeamApp;
using teamtest::Tokens;

// Each test starts with its own TeamApp, a named manager and one project, so the project's log
// already holds project.create. Setting the manager's name leaves no entry in it.
class AuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = t.sign_in("09121111111");
    ASSERT_EQ(t.call("PATCH", "/api/v1/auth/me", {{"display_name", "رضا مدیری"}}, manager.token).status, 200);
    project = t.create_project(manager);
  }
  // The query is appended as it is, so it must bring its own "?" and be percent-encoded.
  Reply list(const std::string& p, const Tokens& who, const std::string& query = {}) {
    return t.call("GET", t.project_path(p, "/audit") + query, nullptr, who.token);
  }
  std::vector<std::string> actions(const json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["action"]);
    return out;
  }
  // Writes an entry past the endpoints, with a fixed entity and state, so that a test can use
  // action codes no endpoint would produce.
  void record(const std::string& p, const std::string& action) {
    t.app.ctx().recorder.record({std::stoll(p), std::stoll(t.user_id(manager)), action, "ncr", "7", nullptr,
                                 json{{"status", "open"}}},
                                t.app.clock.now_ms());
  }

  TeamApp t;
  Tokens manager;
  std::string project;
};

TEST_F(AuditLogTest, ListsTheTeamsActionsNewestFirstWithWhoAndWhat) {
  const Tokens colleague = t.sign_in("09122222222");
  const std::string id = t.add(project, manager, colleague, "engineer");
  // Separates the member.update entry from member.add by 5 s. The clock then stands still, so that
  // entry and the three after it share one time, and their expected order cannot come from the
  // time alone.
  t.app.clock.advance_s(5);
  ASSERT_EQ(t.call("PATCH", t.project_path(project, "/members/" + id), {{"role_key", "client"}}, manager.token).status, 200);
  ASSERT_EQ(t.call("POST", t.project_path(project, "/invitations"), {{"phone", "09123333333"}, {"role_key", "client"}},
                   manager.token)
                .status,
            201);
  ASSERT_EQ(t.set_permissions(project, "client", json::array({"dashboard.read"}), manager).status, 200);
  ASSERT_EQ(t.set_package(manager, json::array({"finance"})).status, 200);

  auto r = list(project, manager);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(actions(r.body), (std::vector<std::string>{"org.package", "role.permissions", "invitation.create",
                                                       "member.update", "member.add", "project.create"}));
  // Newest first, so index 3 is the role change: the package, permission and invitation entries
  // came after it.
  const json& changed = r.body[3];
  EXPECT_EQ(changed["at"], iso_utc(t.app.clock.now_ms()));
  EXPECT_EQ(changed["actor_id"], t.user_id(manager));
  EXPECT_EQ(changed["actor_name"], "رضا مدیری");
  EXPECT_EQ(changed["entity_type"], "member");
  EXPECT_EQ(changed["entity_id"], id);
  // Only what changed is logged, here the role, together with the user_id that says whose it was.
  EXPECT_EQ(changed["old"], (json{{"role_key", "engineer"}, {"user_id", t.user_id(colleague)}}));
  EXPECT_EQ(changed["new"], (json{{"role_key", "client"}, {"user_id", t.user_id(colleague)}}));
  const json& created = r.body[5];
  // A creation has no old state, and the key is then absent from the answer, not null.
  EXPECT_FALSE(created.contains("old"));
  EXPECT_EQ(created["new"], (json{{"name", "برج مسکونی سعادت"}, {"mode", "team"}}));
  EXPECT_NE(r.body[0]["id"], r.body[1]["id"]);
  // The invitation's code is never in the log.
  const std::string code = t.db().query_one("SELECT code FROM invitations")->text("code");
  EXPECT_EQ(r.body.dump().find(code), std::string::npos);
}

TEST_F(AuditLogTest, ReadingNeedsProjectManage) {
  // Three refusals are told apart: a member without the permission gets 403, someone outside the
  // project 404, and a request without a token 401.
  const Tokens supervisor = t.sign_in("09122222222");
  const Tokens stranger = t.sign_in("09124444444");
  t.add(project, manager, supervisor, "supervisor");
  auto refused = list(project, supervisor);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.detail(), "دسترسی لازم را ندارید");
  EXPECT_EQ(list(project, stranger).status, 404);
  EXPECT_EQ(t.call("GET", t.project_path(project, "/audit"), nullptr, "").status, 401);

  // A role given project.manage reads it.
  auto keys = json::array();
  // Saving replaces the whole list, so the role's default keys are copied first and the new one is
  // added to them.
  for (auto k : projects::find_role("supervisor")->permissions) keys.push_back(std::string(k));
  keys.push_back("project.manage");
  ASSERT_EQ(t.set_permissions(project, "supervisor", keys, manager).status, 200);
  EXPECT_EQ(list(project, supervisor).status, 200);
}

TEST_F(AuditLogTest, FilterKeepsOneFamilyOrOneCode) {
  // The last three are near misses: "ncrx.open" shares only the letters of a family,
  // "dailyXreport.approve" would match daily_report if "_" worked as a LIKE wildcard, and the bare
  // "ncr" has no dot and so is not in the ncr family.
  for (const char* a : {"ncr.open", "ncr.corrective_action", "ncr.closed", "approval.approve", "approval.reject",
                        "daily_report.approve", "sync.overwrite", "ncrx.open", "dailyXreport.approve", "ncr"})
    record(project, a);
  // A filter without a dot selects the codes that continue it with one; a full code selects
  // itself. %25 decodes to "%" and the last query to SQL text with a quote; like "_", both must be
  // taken literally and find nothing.
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  } cases[] = {
      {"?action=ncr", {"ncr.closed", "ncr.corrective_action", "ncr.open"}},
      {"?action=daily_report", {"daily_report.approve"}},
      {"?action=approval", {"approval.reject", "approval.approve"}},
      {"?action=sync", {"sync.overwrite"}},
      {"?action=ncr.open", {"ncr.open"}},
      {"?action=project", {"project.create"}},
      {"?action=%25", {}},
      {"?action=_", {}},
      {"?action=nothing", {}},
      {"?action=%27+OR+1%3D1+--", {}},
  };
  for (const auto& c : cases) {
    auto r = list(project, manager, c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(actions(r.body), c.expected) << c.query;
  }
  // Ten recorded entries and project.create make 11; an empty action filters nothing.
  EXPECT_EQ(list(project, manager, "?action=").body.size(), 11u);
  EXPECT_EQ(list(project, manager).body.size(), 11u);
}

// The manager's two projects share an organisation and the third belongs to another. Each package
// change is made once but shows in every project of its own organisation, while ncr.open stays
// with the second project.
TEST_F(AuditLogTest, OrganisationEntriesShowInEachProjectOfItAndNowhereElse) {
  const std::string second = t.create_project(manager, "پروژهٔ دوم");
  const Tokens other = t.sign_in("09125555555");
  const std::string foreign = t.create_project(other, "پروژهٔ سازمان دیگر");
  record(second, "ncr.open");
  // An empty module list is the narrowest package, and the manager can still read the log under
  // it.
  ASSERT_EQ(t.set_package(manager, json::array()).status, 200);
  ASSERT_EQ(t.set_package(other, json::array({"office"})).status, 200);

  EXPECT_EQ(actions(list(project, manager).body), (std::vector<std::string>{"org.package", "project.create"}));
  EXPECT_EQ(actions(list(second, manager).body),
            (std::vector<std::string>{"org.package", "ncr.open", "project.create"}));
  const json theirs = list(foreign, other).body;
  EXPECT_EQ(actions(theirs), (std::vector<std::string>{"org.package", "project.create"}));
  // The entry is their own package change, not the first manager's, whose module list is empty.
  EXPECT_EQ(theirs[0]["new"], (json{{"modules", json::array({"office"})}}));
}

}  // namespace
}  // namespace sv::audit
