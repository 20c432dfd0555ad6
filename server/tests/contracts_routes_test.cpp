/*
 * Drives the contractor, contract and statement routes with requests sent under different users'
 * tokens, and checks status codes, reply fields and audit entries. The fixture turns the
 * supervisor into an officer who enters and submits, while the owner decides. Most tests build
 * their data through the helpers in a fixed order: contractor, draft contract, activation,
 * statement, submission, decision. Later steps lean on what earlier ones stored, so moving a
 * request within a test can change the status expected after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planning_fixture.hpp"
#include "projects/roles.hpp"

namespace sv::contracts {
namespace {

using planningtest::json;
using planningtest::Reply;
using planningtest::Tokens;

class ContractsTest : public planningtest::PlanningTest {
 protected:
  // The base SetUp runs first because the supervisor tokens copied into officer must already be
  // filled in. The list starts from the role's own permissions, so contractor.write comes on top
  // of them.
  void SetUp() override {
    PlanningTest::SetUp();
    // The supervisor becomes a contracts officer: contractor.write without contract.approve.
    json keys = json::array();
    for (const auto& k : projects::find_role("supervisor")->permissions) keys.push_back(std::string(k));
    keys.push_back("contractor.write");
    set_role("supervisor", keys);
    officer = supervisor;
  }
  // Builds the path with the fixture's default project. A request to another project has to use
  // app.call with its own path, as Permissions does.
  Reply call(const std::string& method, const std::string& rest, const json& body, const Tokens& who) {
    return app.call(method, path(rest), body, who.token);
  }
  // Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a void function. After
  // a failed creation the test goes on, with an empty id if the reply has none.
  std::string contractor(const std::string& name = "شرکت بتن‌سازان") {
    auto r = call("POST", "/contractors", {{"name", name}, {"trade", "اسکلت بتنی"}}, officer);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // An active contract: 20,000,000 with 10% retention and an advance of 1,000,000 at 25%.
  std::string contract(const std::string& contractor_id) {
    auto r = call("POST", "/contracts",
                  {{"contractor_id", contractor_id}, {"title", "اجرای اسکلت"}, {"amount", 20'000'000},
                   {"advance_amount", 1'000'000}, {"advance_recovery_pct", 25}},
                  officer);
    EXPECT_EQ(r.status, 201) << r.detail();
    EXPECT_EQ(r.body["status"], "draft");
    const std::string id = r.body.value("id", "");
    // Creation yields a draft even when another status is sent, and a draft refuses statements, so
    // activation takes this second request.
    EXPECT_EQ(call("PATCH", "/contracts/" + id, {{"status", "active"}}, officer).status, 200);
    return id;
  }
  // The cumulative amount is all work to date, not the period's share, whereas other deductions
  // are entered per statement and summed by the server: 100,000 and then 50,000 give 150,000.
  std::string statement(const std::string& c, int no, std::int64_t cumulative, std::int64_t other = 0) {
    auto r = call("POST", "/contracts/" + c + "/statements",
                  {{"no", no}, {"cumulative_amount", cumulative}, {"other_deductions", other}}, officer);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  Reply submit(const std::string& c, const std::string& s) {
    return call("POST", "/contracts/" + c + "/statements/" + s + "/submit", nullptr, officer);
  }
  // A null who means the owner. It is a pointer because a non-static member such as owner cannot
  // be a default argument.
  Reply decide(const std::string& c, const std::string& s, const std::string& action, const std::string& note = "",
               const Tokens* who = nullptr) {
    return call("POST", "/contracts/" + c + "/statements/" + s + "/decide", {{"action", action}, {"note", note}},
                who ? *who : owner);
  }
  json statement_of(const std::string& c, const std::string& s) {
    // The range-for keeps the whole temporary Reply alive because body is a data member of it. An
    // accessor returning a reference would not extend that lifetime before C++23.
    for (const auto& x : call("GET", "/contracts/" + c + "/statements", nullptr, owner).body)
      if (x["id"] == s) return x;
    return {};
  }

  Tokens officer;
};

TEST_F(ContractsTest, ADraftContractTakesNoStatement) {
  auto r = call("POST", "/contracts", {{"contractor_id", contractor()}, {"title", "نما"}, {"status", "active"}}, officer);
  ASSERT_EQ(r.status, 201);
  EXPECT_EQ(r.body["status"], "draft");  // a new contract is a draft whatever it asks
  // Neither the retention nor the kind was sent, so these are the defaults for a new contract. The
  // contract helper relies on the same 10%.
  EXPECT_EQ(r.body["retention_pct"], 10.0);
  EXPECT_EQ(r.body["kind"], "lump_sum");
  auto s = call("POST", "/contracts/" + r.body["id"].get<std::string>() + "/statements",
                {{"no", 1}, {"cumulative_amount", 1000}}, officer);
  // The statement itself is well formed. It is the contract's state that refuses it, hence 409 and
  // not 400.
  EXPECT_EQ(s.status, 409);
  EXPECT_EQ(s.detail(), "قرارداد پیش‌نویس صورت‌وضعیت نمی‌پذیرد — اول «جاری»اش کنید.");
}

TEST_F(ContractsTest, StatementsAreApprovedInOrderAndKeepTheirFigures) {
  const std::string c = contract(contractor());
  const std::string s1 = statement(c, 1, 3'000'000, 100'000);
  const std::string s2 = statement(c, 2, 6'000'000, 50'000);
  ASSERT_EQ(submit(c, s1).status, 200);
  ASSERT_EQ(submit(c, s2).status, 200);
  EXPECT_EQ(submit(c, s2).status, 409);  // only a draft is submitted

  // Without contract.approve: refused, nothing changes.
  auto refused = decide(c, s1, "approve", "", &officer);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(statement_of(c, s1)["status"], "submitted");
  // A later number waits for the earlier one.
  EXPECT_EQ(decide(c, s2, "approve").status, 409);
  EXPECT_EQ(decide(c, s1, "reject").status, 400);  // a rejection needs its reason

  auto a1 = decide(c, s1, "approve", "مطابق صورت‌جلسه");
  ASSERT_EQ(a1.status, 200) << a1.detail();
  EXPECT_EQ(a1.body["status"], "approved");
  // 3,000,000 less 300,000 retention, 750,000 advance recovery (25%) and 100,000 other deductions.
  // With no earlier statement the payable in the audit entry is the same sum.
  EXPECT_EQ(a1.body["net_cumulative"], 1'850'000);
  EXPECT_EQ(a1.body["decision_note"], "مطابق صورت‌جلسه");
  EXPECT_EQ(last_audit("statement.approve")["this_payable"], 1'850'000);

  // New terms: the approved statement keeps its figures; the pending one follows.
  ASSERT_EQ(call("PATCH", "/contracts/" + c, {{"retention_pct", 5}}, officer).status, 200);
  // 10% of 3,000,000. Had the new 5% reached the approved statement, this would read 150,000.
  EXPECT_EQ(statement_of(c, s1)["retention_cumulative"], 300'000);
  EXPECT_EQ(statement_of(c, s1)["terms"]["retention_pct"], 10.0);
  json pending = statement_of(c, s2);
  EXPECT_EQ(pending["retention_cumulative"], 300'000);  // 5% of 6,000,000
  // 25% of 6,000,000 would be 1,500,000, but recovery stops at the advance itself.
  EXPECT_EQ(pending["advance_recovered_cumulative"], 1'000'000);
  EXPECT_EQ(pending["other_deductions_cumulative"], 150'000);
  EXPECT_EQ(pending["previous_net_cumulative"], 1'850'000);
  // The net is 6,000,000 - 300,000 - 1,000,000 - 150,000 = 4,550,000, and what statement 1 already
  // certified comes off it.
  EXPECT_EQ(pending["this_payable"], 4'550'000 - 1'850'000);

  ASSERT_EQ(decide(c, s2, "approve").status, 200);
  ASSERT_EQ(call("PATCH", "/contracts/" + c, {{"retention_pct", 20}, {"advance_amount", 0}}, officer).status, 200);
  // Under the terms just patched the net would be 6,000,000 - 1,200,000 - 0 - 150,000 = 4,650,000,
  // so the old figure proves that approval froze it.
  EXPECT_EQ(statement_of(c, s2)["net_cumulative"], 4'550'000);

  // Approved statements never change again.
  EXPECT_EQ(call("DELETE", "/contracts/" + c + "/statements/" + s1, nullptr, officer).status, 409);
  EXPECT_EQ(decide(c, s1, "reject", "دیر").status, 409);
  EXPECT_EQ(submit(c, s1).status, 409);

  auto k = call("GET", "/contracts/" + c, nullptr, owner);
  // The latest approved cumulative amount, not the sum of both statements, which would be
  // 9,000,000. Against the 20,000,000 contract it makes 30%.
  EXPECT_EQ(k.body["certified_amount"], 6'000'000);
  EXPECT_EQ(k.body["progress_pct"], 30.0);
  EXPECT_EQ(k.body["statement_count"], 2);
  EXPECT_EQ(k.body["pending_statements"], 0);
}

TEST_F(ContractsTest, NumbersAndRejections) {
  const std::string c = contract(contractor());
  const std::string s1 = statement(c, 1, 1'000'000);
  const std::string s3 = statement(c, 3, 2'000'000);
  // A number already taken conflicts with stored data and gets 409, while zero is invalid in
  // itself and gets 400.
  EXPECT_EQ(call("POST", "/contracts/" + c + "/statements", {{"no", 3}, {"cumulative_amount", 1}}, officer).status, 409);
  EXPECT_EQ(call("POST", "/contracts/" + c + "/statements", {{"no", 0}, {"cumulative_amount", 1}}, officer).status, 400);
  // Statements come in number order whatever order they were entered in.
  statement(c, 2, 1'500'000);
  std::vector<int> order;
  for (const auto& s : call("GET", "/contracts/" + c + "/statements", nullptr, owner).body) order.push_back(s["no"]);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  ASSERT_EQ(submit(c, s1).status, 200);
  ASSERT_EQ(decide(c, s1, "approve").status, 200);
  // A new number must come after every approved one.
  EXPECT_EQ(call("DELETE", "/contracts/" + c + "/statements/" + s3, nullptr, officer).status, 200);
  ASSERT_EQ(submit(c, statement_of(c, s1)["id"]).status, 409);
  auto low = call("POST", "/contracts/" + c + "/statements", {{"no", 1}, {"cumulative_amount", 1}}, officer);
  EXPECT_EQ(low.status, 409);

  // Number 2 is still a draft here, and it holds up neither the submission nor the rejection of
  // number 4.
  const std::string s4 = statement(c, 4, 2'500'000);
  ASSERT_EQ(submit(c, s4).status, 200);
  auto r = decide(c, s4, "reject", "  مقادیر با صورت‌جلسه نمی‌خواند  ");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["status"], "rejected");
  // The note is stored without its surrounding spaces.
  EXPECT_EQ(r.body["decision_note"], "مقادیر با صورت‌جلسه نمی‌خواند");
  EXPECT_EQ(audit_count("statement.reject"), 1);
  // A rejected statement can be deleted, unlike an approved one.
  EXPECT_EQ(call("DELETE", "/contracts/" + c + "/statements/" + s4, nullptr, officer).status, 200);
}

TEST_F(ContractsTest, ContractorsAndAmounts) {
  const std::string busy = contractor();
  const std::string idle = contractor("کارگاه آهن");
  contract(busy);
  auto del = call("DELETE", "/contractors/" + busy, nullptr, officer);
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(call("DELETE", "/contractors/" + idle, nullptr, officer).status, 200);
  ASSERT_EQ(call("PATCH", "/contractors/" + busy, {{"active", false}}, officer).status, 200);
  // An inactive contractor keeps the contract it has and stays in the list, but gets no new one.
  EXPECT_EQ(call("POST", "/contracts", {{"contractor_id", busy}, {"title", "دوم"}}, officer).status, 409);
  auto list = call("GET", "/contractors", nullptr, owner);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["active"], false);
  EXPECT_EQ(list.body[0]["contract_count"], 1);
  EXPECT_EQ(call("PATCH", "/contractors/" + busy, {{"name", ""}}, officer).status, 400);

  ASSERT_EQ(call("PATCH", "/contractors/" + busy, {{"active", true}}, officer).status, 200);
  // The second contract was refused above, so the first entry is the only one.
  const std::string c = call("GET", "/contracts", nullptr, owner).body[0]["id"];
  struct Case {
    json body;
    int status;
  };
  // The rows patch one contract in turn, and accepted values stay. The amount may reach
  // 1,000,000,000,000,000 inclusive and must be whole. A percentage takes at most two decimals and
  // must not pass 100: 7.25 is accepted, 10.255 is not. The last row names the contractor deleted
  // above.
  const Case cases[] = {
      {{{"amount", nullptr}}, 400},
      {{{"amount", -1}}, 400},
      {{{"amount", 1'000'000'000'000'001}}, 400},
      {{{"amount", 1'000'000'000'000'000}}, 200},
      {{{"amount", 12.5}}, 400},
      {{{"retention_pct", 10.255}}, 400},
      {{{"retention_pct", 100.01}}, 400},
      {{{"retention_pct", 7.25}}, 200},
      {{{"kind", "hourly"}}, 400},
      {{{"status", "open"}}, 400},
      {{{"end_date", "2027-13-01"}}, 400},
      {{{"contractor_id", idle}}, 400},
  };
  for (const auto& k : cases) EXPECT_EQ(call("PATCH", "/contracts/" + c, k.body, officer).status, k.status) << k.body;
  // Both values come from the accepted rows, so the refused patches that followed them changed
  // nothing.
  auto got = call("GET", "/contracts/" + c, nullptr, owner).body;
  EXPECT_EQ(got["retention_pct"], 7.25);
  EXPECT_EQ(got["amount"], 1'000'000'000'000'000);
}

TEST_F(ContractsTest, Permissions) {
  const std::string k = contractor();
  const std::string c = contract(k);
  const std::string s = statement(c, 1, 1000);
  struct Case {
    const char* method;
    std::string rest;
    json body;
    int reader;  // the engineer: contractor.read only
  };
  // Every write here is refused for the engineer and the stranger, so the same ids remain valid
  // for each row and for the second pass below.
  const Case cases[] = {
      {"GET", "/contractors", nullptr, 200},
      {"GET", "/contracts", nullptr, 200},
      {"GET", "/contracts/" + c, nullptr, 200},
      {"GET", "/contracts/" + c + "/statements", nullptr, 200},
      {"POST", "/contractors", {{"name", "x"}}, 403},
      {"PATCH", "/contractors/" + k, {{"active", false}}, 403},
      {"DELETE", "/contractors/" + k, nullptr, 403},
      {"POST", "/contracts", {{"contractor_id", k}, {"title", "x"}}, 403},
      {"PATCH", "/contracts/" + c, {{"title", "x"}}, 403},
      {"POST", "/contracts/" + c + "/statements", {{"no", 9}, {"cumulative_amount", 1}}, 403},
      {"POST", "/contracts/" + c + "/statements/" + s + "/submit", nullptr, 403},
      {"POST", "/contracts/" + c + "/statements/" + s + "/decide", {{"action", "approve"}}, 403},
      {"DELETE", "/contracts/" + c + "/statements/" + s, nullptr, 403},
  };
  for (const auto& x : cases) {
    EXPECT_EQ(call(x.method, x.rest, x.body, engineer).status, x.reader) << x.method << x.rest;
    // A user outside the project gets 404 even where the engineer gets 403, so the reply does not
    // confirm that the project exists.
    EXPECT_EQ(app.call(x.method, path(x.rest), x.body, stranger.token).status, 404) << x.method << x.rest;
  }
  // Another project's contract through its own project's path: unknown here.
  auto theirs = app.call("POST", path("/contractors", other_project), {{"name", "دیگری"}}, stranger.token);
  ASSERT_EQ(theirs.status, 201);
  EXPECT_EQ(call("PATCH", "/contractors/" + theirs.body["id"].get<std::string>(), {{"active", false}}, owner).status, 404);
  // An unknown id in the path gives 404, but the same kind of id inside the body is a bad field
  // value and gives 400.
  EXPECT_EQ(call("POST", "/contracts", {{"contractor_id", theirs.body["id"]}, {"title", "x"}}, owner).status, 400);

  // With only planning switched on, even the owner is refused, reads included, so the reader
  // column no longer applies.
  set_modules(json::array({"planning"}));
  for (const auto& x : cases) EXPECT_EQ(call(x.method, x.rest, x.body, owner).status, 403) << x.method << x.rest;
}

}  // namespace
}  // namespace sv::contracts
