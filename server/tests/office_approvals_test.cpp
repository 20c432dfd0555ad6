/*
 * Tests approval chains and the requests that walk through them, using the project API as a
 * manager and three supervisors. A chain is an ordered list of step codes, each mapped to a role;
 * a request starts at step 0 and moves on with each approval until it is approved at the end or
 * rejected on the way. The tests follow one request across the reply, the stored state, the
 * notifications and the audit log. They also cover members who leave, two decisions at once and
 * access through another project's path.
 */
#include <gtest/gtest.h>

#include <thread>

#include "office/approvals.hpp"
#include "office_fixture.hpp"
#include "projects/roles.hpp"

namespace sv::office {
namespace {

using officetest::json;
using officetest::OfficeApp;
using officetest::Reply;
using officetest::Tokens;

class ApprovalsTest : public ::testing::Test {
 protected:
  // Always created by the manager, as a supervisor is refused with 403. The new id is returned, or
  // an empty string if the reply has none.
  std::string chain(const json& steps, const std::string& name = "تأیید نقشه") {
    auto r = app.at("POST", "/approval-chains", app.manager, {{"name", name}, {"steps", steps}});
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // Returns the raw reply so that refusals can be checked. The request helper below uses it where
  // creation has to succeed.
  Reply raise(const Tokens& by, const std::string& chain_id, const std::string& title = "نقشهٔ فونداسیون بلوک B") {
    return app.at("POST", "/approvals", by, {{"title", title}, {"chain_id", chain_id}});
  }
  std::string request(const Tokens& by, const std::string& chain_id) {
    auto r = raise(by, chain_id);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  Reply act(const Tokens& by, const std::string& id, const std::string& action, const json& comment = nullptr) {
    json body = {{"action", action}};
    // A null comment leaves the field out of the body instead of sending null.
    if (!comment.is_null()) body["comment"] = comment;
    return app.at("POST", "/approvals/" + id + "/act", by, body);
  }
  void deactivate(const std::string& member_id) {
    auto r = app.at("PATCH", "/members/" + member_id, app.manager, {{"status", "inactive"}});
    // ASSERT returns from this helper only, so a failure is recorded but the calling test goes on.
    ASSERT_EQ(r.status, 200) << r.detail();
  }
  // Notification titles of the user, newest first.
  std::vector<std::string> notices(const Tokens& t) {
    std::vector<std::string> out;
    const json all = app.notifications(t);
    for (const auto& n : all["items"]) {
      // Only notices that link to this project's approvals page count, so other notifications
      // cannot upset the expected numbers.
      if (n["link"] == "/p/" + app.project + "/approvals") out.push_back(n["title"]);
    }
    return out;
  }

  OfficeApp app;
};

TEST_F(ApprovalsTest, StepCodesMapToRolesThatExist) {
  // A mapped role that the project does not have would make every step of it unanswerable.
  for (const auto& s : approval_step_roles()) {
    SCOPED_TRACE(std::string(s.code));
    if (!s.role_key.empty()) EXPECT_NE(projects::find_role(s.role_key), nullptr);
    auto r = app.at("POST", "/approval-chains", app.manager, {{"name", "یک گام"}, {"steps", {s.code}}});
    // A code without a role is refused when the chain is created, and the message must contain the
    // step's title so that the user knows which one to remove.
    EXPECT_EQ(r.status, s.role_key.empty() ? 400 : 201) << r.detail();
    if (s.role_key.empty()) EXPECT_NE(r.detail().find(std::string(s.title)), std::string::npos) << r.detail();
  }
}

TEST_F(ApprovalsTest, ChainRules) {
  // The cases hold pointers to the fixture's tokens, which live as long as the test. Apart from
  // the first, each row breaks one rule.
  struct Case {
    const char* what;
    const Tokens* by;
    json body;
    int status;
  } cases[] = {
      {"two steps", &app.manager, {{"name", "تأیید نقشه"}, {"steps", {"supervisor", "pm"}}}, 201},
      {"no manage right", &app.sup1, {{"name", "تأیید نقشه"}, {"steps", {"supervisor"}}}, 403},
      {"no name", &app.manager, {{"name", "  "}, {"steps", {"pm"}}}, 400},
      {"no steps", &app.manager, {{"name", "خالی"}, {"steps", json::array()}}, 400},
      {"steps not a list", &app.manager, {{"name", "خالی"}, {"steps", "pm"}}, 400},
      {"repeated step", &app.manager, {{"name", "تکرار"}, {"steps", {"pm", "supervisor", "pm"}}}, 400},
      {"unknown code", &app.manager, {{"name", "ناشناس"}, {"steps", {"boss"}}}, 400},
      {"a code without role", &app.manager, {{"name", "کیفیت"}, {"steps", {"pm", "qc"}}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = app.at("POST", "/approval-chains", *c.by, c.body);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.status != 201) EXPECT_FALSE(r.detail().empty());
  }
  auto list = app.at("GET", "/approval-chains", app.sup1).body;
  // Just the first case was accepted, so a second entry would mean that a refused chain had been
  // stored.
  ASSERT_EQ(list.size(), 1u);
  // Two plain strings make a JSON array here, since an object needs every element to be a pair.
  // The order is that of the steps.
  EXPECT_EQ(list[0]["steps"], json({"supervisor", "pm"}));
  EXPECT_EQ(list[0]["steps_fa"], json({"سرپرست کارگاه", "مدیر پروژه"}));
}

TEST_F(ApprovalsTest, ARequestNeedsSomeoneForEveryStep) {
  const std::string sup_pm = chain({"supervisor", "pm"});
  // A chain may be created although nobody can answer one of its steps. That is checked when a
  // request is raised, because membership changes over time.
  const std::string hse = chain({"hse", "pm"}, "ایمنی");
  // The HSE officer's role holds no approval.read, so an HSE step still has nobody.
  const Tokens officer = app.app.sign_in("09121000021");
  app.add(officer, "hse_officer");

  struct Case {
    const char* what;
    const Tokens* by;
    std::string chain;
    int status;
    const char* named;  // a step the refusal names
  } cases[] = {
      {"manager raises: only the manager holds the pm step", &app.manager, sup_pm, 409, "مدیر پروژه"},
      {"no HSE holder with the right", &app.sup1, hse, 409, "افسر HSE"},
      {"a supervisor raises", &app.sup1, sup_pm, 201, nullptr},
      {"another project's chain", &app.sup1, "999999", 404, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = raise(*c.by, c.chain);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.named) EXPECT_NE(r.detail().find(c.named), std::string::npos) << r.detail();
  }
  // Of the four attempts one was accepted, so the refused ones left no request behind.
  EXPECT_EQ(app.at("GET", "/approvals", app.manager).body.size(), 1u);
  // The step's eligible members hear of it; the requester does not.
  EXPECT_EQ(notices(app.sup2).size(), 1u);
  EXPECT_EQ(notices(app.sup3).size(), 1u);
  EXPECT_TRUE(notices(app.sup1).empty());
  // The manager's step comes second, so there is nothing to tell them yet.
  EXPECT_TRUE(notices(app.manager).empty());
  EXPECT_EQ(raise(app.sup1, sup_pm, "").status, 400);
}

TEST_F(ApprovalsTest, TheActMachine) {
  const std::string two = chain({"supervisor", "pm"});
  const std::string id = request(app.sup1, two);
  struct Case {
    const char* what;
    const Tokens* by;
    const char* action;
    int status;
    const char* status_after;
    // The rows run in order against the same request, so each one starts from the state left by
    // the row before it. Moving or removing a row changes what the later ones mean.
    int step_after;
  } cases[] = {
      {"the requester", &app.sup1, "approve", 403, "pending", 0},
      {"the wrong role", &app.manager, "approve", 403, "pending", 0},
      {"no such action", &app.sup2, "maybe", 400, "pending", 0},
      {"approve at step 0", &app.sup2, "approve", 200, "pending", 1},
      {"a supervisor at the pm step", &app.sup3, "approve", 403, "pending", 1},
      {"approve at the last step", &app.manager, "approve", 200, "approved", 2},
      {"a decided request", &app.manager, "reject", 409, "approved", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = act(*c.by, id, c.action, "بررسی شد");
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.status != 200) EXPECT_FALSE(r.detail().empty());
    // The state is read back after every attempt, which shows that a refusal changes neither the
    // status nor the step.
    auto got = app.at("GET", "/approvals/" + id, app.sup1).body;
    EXPECT_EQ(got["status"], c.status_after);
    EXPECT_EQ(got["current_step"], c.step_after);
  }
  auto got = app.at("GET", "/approvals/" + id, app.sup1).body;
  // Seven attempts leave two recorded actions, one for each approval. The current step then equals
  // the number of steps, 2, and no role is awaited.
  ASSERT_EQ(got["actions"].size(), 2u);
  EXPECT_EQ(got["actions"][0]["step"], 0);
  EXPECT_EQ(got["actions"][1]["action"], "approve");
  EXPECT_EQ(got["awaiting_role_fa"], "");
  // The requester hears of the end once; the pm heard of their turn.
  EXPECT_EQ(notices(app.sup1), std::vector<std::string>{"درخواست تأیید شما تأیید شد"});
  EXPECT_EQ(notices(app.manager).size(), 1u);

  // A rejection ends the request at its step, with the comment kept.
  const std::string other = request(app.sup1, two);
  auto r = act(app.sup3, other, "reject", "نقشه ناقص است");
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["status"], "rejected");
  // A rejection does not advance the step, so the request keeps showing where it was stopped.
  EXPECT_EQ(r.body["current_step"], 0);
  EXPECT_EQ(r.body["actions"][0]["comment"], "نقشه ناقص است");
  EXPECT_EQ(act(app.sup2, other, "approve").status, 409);
  // This is the requester's second notice. The list is newest first, so the rejection is in front
  // of the earlier approval.
  EXPECT_EQ(notices(app.sup1).front(), "درخواست تأیید شما رد شد");

  // Each decision is in the activity log with the move it made.
  auto rows = app.db().query(
      "SELECT action, entity_id, old_json, new_json FROM audit_log WHERE entity_type = 'approval_request' AND "
      "action IN ('approval.approve', 'approval.reject') ORDER BY id");
  // Two approvals on the first request and one rejection on the second make three rows. The later
  // attempt to approve the rejected request adds none.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text("action"), "approval.approve");
  EXPECT_EQ(json::parse(rows[0].text("old_json")), json({{"status", "pending"}, {"current_step", 0}}));
  EXPECT_EQ(json::parse(rows[1].text("new_json")), json({{"status", "approved"}, {"current_step", 2}}));
  EXPECT_EQ(rows[2].text("action"), "approval.reject");
  EXPECT_EQ(rows[2].text("entity_id"), other);
  EXPECT_EQ(json::parse(rows[2].text("new_json")), json({{"status", "rejected"}, {"current_step", 0}}));
}

TEST_F(ApprovalsTest, MembersWhoLeave) {
  const std::string pm_sup = chain({"pm", "supervisor"});
  auto members = app.at("GET", "/members", app.manager).body;
  std::string sup2_member, sup3_member;
  for (const auto& m : members) {
    // Members are changed by member id while the fixture knows user ids, so the member list is
    // used to translate.
    if (m["user_id"] == app.user_id(app.sup2)) sup2_member = m["id"];
    if (m["user_id"] == app.user_id(app.sup3)) sup3_member = m["id"];
  }
  // Both supervisors are still active here, so the check for someone at every step passes and the
  // request can be raised.
  const std::string id = request(app.sup1, pm_sup);
  // Both who could decide the second step leave before the first is approved.
  deactivate(sup2_member);
  deactivate(sup3_member);
  // The approval succeeds although nobody is left for the next step. sup1 is a supervisor too but
  // is the requester, so the request is stuck.
  ASSERT_EQ(act(app.manager, id, "approve").status, 200);
  EXPECT_EQ(act(app.sup2, id, "approve").status, 404);  // no longer a member
  const auto told = notices(app.sup1);
  ASSERT_EQ(told.size(), 1u);
  // The single notice tells the requester which role is missing, by its Persian title.
  EXPECT_NE(told[0].find("سرپرست کارگاه"), std::string::npos) << told[0];
  // A new request on that chain is refused up front.
  EXPECT_EQ(raise(app.sup1, pm_sup).status, 409);
}

TEST_F(ApprovalsTest, TwoDecisionsOnOneStepLandOnce) {
  const std::string one = chain({"supervisor"}, "یک گام");
  // Which thread wins is up to the scheduler, so several rounds give both orders a chance. The
  // checks hold whichever decision lands first.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string id = request(app.sup1, one);
    Reply a, b;
    // Each thread writes to its own reply, and both are joined before either is read.
    std::thread t1([&] { a = act(app.sup2, id, "approve"); });
    std::thread t2([&] { b = act(app.sup3, id, "reject"); });
    t1.join();
    t2.join();
    // The comparisons count as 0 or 1, so each sum says how many threads got that status: one must
    // succeed and the other must find the request already decided.
    EXPECT_EQ((a.status == 200) + (b.status == 200), 1) << a.status << " " << b.status;
    EXPECT_EQ((a.status == 409) + (b.status == 409), 1) << a.detail() << b.detail();
    auto got = app.at("GET", "/approvals/" + id, app.sup1).body;
    EXPECT_EQ(got["actions"].size(), 1u);
    // The final status has to match the thread that was told 200, otherwise the loser's decision
    // would have overwritten it.
    EXPECT_EQ(got["status"], a.status == 200 ? "approved" : "rejected");
    // The creation row is left out of the count, so one row remains for the decision that landed.
    EXPECT_EQ(app.db()
                  .query_one("SELECT COUNT(*) AS n FROM audit_log WHERE entity_type = 'approval_request' AND "
                             "entity_id = ? AND action <> 'approval.create'",
                             {id})
                  ->integer("n"),
              1);
  }
}

TEST_F(ApprovalsTest, DashboardFiguresAndProjects) {
  const std::string one = chain({"supervisor"}, "یک گام");
  const std::string a = request(app.sup1, one);
  const std::string b = request(app.sup1, one);
  // The third request is never acted on, so each of the three states ends up with one.
  request(app.sup1, one);
  ASSERT_EQ(act(app.sup2, a, "approve").status, 200);
  ASSERT_EQ(act(app.sup2, b, "reject").status, 200);
  const std::int64_t pid = std::stoll(app.project);
  EXPECT_EQ(pending_approvals(app.db(), pid), 1);
  EXPECT_EQ(approvals_by_state(app.db(), pid), json({{"pending", 1}, {"approved", 1}, {"rejected", 1}}));
  EXPECT_EQ(app.at("GET", "/approvals?status=pending", app.sup1).body.size(), 1u);

  // Another project's request is not found through this project's path.
  const std::string other = app.app.create_project(app.sup1);
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + other + "/approvals/" + a, nullptr, app.sup1.token).status, 404);
  EXPECT_EQ(app.call("POST", "/api/v1/projects/" + other + "/approvals/" + a + "/act", {{"action", "approve"}},
                     app.sup1.token)
                .status,
            404);
}

}  // namespace
}  // namespace sv::office
