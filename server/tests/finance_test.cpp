/*
 * Tests the cash book of a project over HTTP: accounts, the transactions booked on them, voiding,
 * period summaries, receipts and categories. The fixture adds the finance routes to the site log
 * app and creates records under ids picked by the test, so a later step can repeat, void or look
 * up the same record. An account has to exist before a transaction can name it. Most tests end by
 * reading the balance again, which shows whether a refused or repeated request left a trace.
 */
#include <gtest/gtest.h>

#include "sitelog/daily_report.hpp"
#include "sitelog/finance_routes.hpp"
#include "sitelog_fixture.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {
namespace {

using synctest::change;
using synctest::json;
using synctest::Reply;
using synctest::uuid;
using sitelogtest::persian;

class FinanceTest : public sitelogtest::SitelogTest {
 protected:
  // The base set-up runs first, because the routes are registered on its app. today is taken from
  // the app's clock, so the expected date follows that clock and is not written into the test.
  void SetUp() override {
    SitelogTest::SetUp();
    register_finance_routes(app.router(), app.ctx(), app.objects());
    today = sync::project_day(app.clock.now_ms());
  }
  // Sends the request inside the fixture's project, as the owner unless another user is given.
  Reply call(const std::string& method, const std::string& rest, const json& body = nullptr,
             const synctest::Tokens* who = nullptr) {
    return app.call(method, path("/finance" + rest), body, (who ? *who : owner).token);
  }
  // The caller picks the id through n, so the same account can be posted again or named without
  // reading the reply.
  std::string account(int n, std::int64_t opening) {
    auto r = call("POST", "/accounts", {{"id", uuid(n)}, {"name", "تنخواه نقدی کارگاه"}, {"opening_balance", opening}});
    EXPECT_EQ(r.status, 201) << r.detail();
    return uuid(n);
  }
  // The fixed fields are written after extra is copied, so they win over equal keys in it. Expects
  // 201, which means a repeated id, answered with 200, has to be posted directly instead.
  void tx(int n, const std::string& acc, const std::string& kind, std::int64_t amount, const json& extra = json::object()) {
    json body = extra;
    body["id"] = uuid(n);
    body["account_id"] = acc;
    body["kind"] = kind;
    body["amount"] = amount;
    auto r = call("POST", "/transactions", body);
    EXPECT_EQ(r.status, 201) << r.detail();
  }
  std::int64_t balance_of(const std::string& id) {
    for (const auto& a : call("GET", "/accounts").body)
      if (a["id"] == id) return a["balance"];
    // Several tests expect a balance of 0, so a missing account must be recorded as a failure and
    // not just return 0.
    ADD_FAILURE() << "no account " << id;
    return 0;
  }
  std::int64_t audit_count(const std::string& action) {
    // Reads the table directly. COUNT(*) gives one row even when nothing matches, so there is a
    // row to dereference.
    return app.db().query_one("SELECT COUNT(*) AS n FROM audit_log WHERE action = ?", {action})->integer("n");
  }
  // The engineer's role in this project holds exactly keys.
  void engineer_keys(const json& keys) {
    // The upsert replaces the whole list of keys. A second call can therefore take permissions
    // away, which the permission test relies on.
    app.db().exec(
        "INSERT INTO project_roles (project_id, role_key, permissions_json, updated_at) VALUES (?, 'engineer', ?, 0) "
        "ON CONFLICT (project_id, role_key) DO UPDATE SET permissions_json = excluded.permissions_json",
        {std::stoll(project), keys.dump()});
  }
  std::string today;
};

TEST_F(FinanceTest, BalancesCountEveryMonthAndMonthsCountTheirOwn) {
  // Expected for cash: 1,000,000 + 5,000,000 − 2,000,000 − 700,000 − 100,000 = 3,200,000. The
  // 300,000 expense is voided below and drops out.
  const auto cash = account(1, 1'000'000);
  const auto card = account(2, 0);
  tx(10, cash, "income", 5'000'000, {{"occurred_on", "2026-10-05"}});
  tx(11, cash, "expense", 2'000'000, {{"occurred_on", "2026-11-02"}, {"category", "مصالح"}});
  tx(12, cash, "wage", 700'000, {{"occurred_on", "2026-11-20"}});
  tx(13, cash, "expense", 300'000, {{"occurred_on", "2026-11-21"}, {"category", "سوخت"}});
  tx(14, card, "expense", 50'000, {{"occurred_on", "2026-11-25"}, {"category", "مصالح"}});
  tx(15, cash, "expense", 100'000, {{"occurred_on", "2026-12-01"}});
  ASSERT_EQ(call("POST", "/transactions/" + uuid(13) + "/void", {{"reason", "ابطال از پنل"}}).status, 200);

  EXPECT_EQ(balance_of(cash), 1'000'000 + 5'000'000 - 2'000'000 - 700'000 - 100'000);
  // Opened with 0 and then charged 50,000: an account may go below zero.
  EXPECT_EQ(balance_of(card), -50'000);

  // The end date is exclusive: the expense of 1 December falls on it and is not in any November
  // figure.
  auto s = call("GET", "/summary?from=2026-11-01&to=2026-12-01");
  ASSERT_EQ(s.status, 200) << s.detail();
  // The 5,000,000 came in October, so it counts in the balance but not in this month.
  EXPECT_EQ(s.body["income"], 0);
  // Covers both accounts: 2,000,000 from cash and 50,000 from card.
  EXPECT_EQ(s.body["expense"], 2'050'000);
  EXPECT_EQ(s.body["wage"], 700'000);
  // Spent is expense plus wage, 2,050,000 + 700,000, and net is income minus that.
  EXPECT_EQ(s.body["spent"], 2'750'000);
  EXPECT_EQ(s.body["net"], -2'750'000);
  EXPECT_EQ(s.body["transactions"], 3);
  // The wage was booked without a category and appears under "سایر". The materials entry joins
  // both accounts, and the larger amount comes first.
  EXPECT_EQ(s.body["by_category"], json::parse(R"([{"category":"مصالح","amount":2050000},{"category":"سایر","amount":700000}])"));
  // Balances ignore the period: this includes October's income and December's expense, 3,200,000 −
  // 50,000 = 3,150,000.
  EXPECT_EQ(s.body["total_balance"], 3'200'000 - 50'000);
  ASSERT_EQ(s.body["accounts"].size(), 2u);
  EXPECT_EQ(s.body["accounts"][0]["balance"], 3'200'000);

  // The month's list keeps the voided row, marked.
  auto list = call("GET", "/transactions?from=2026-11-01&to=2026-12-01");
  ASSERT_EQ(list.status, 200);
  // One more than the summary's three, since the voided expense is listed although it is not
  // counted.
  ASSERT_EQ(list.body.size(), 4u);
  int voided = 0;
  for (const auto& row : list.body) voided += row.value("voided", false);
  EXPECT_EQ(voided, 1);
  // The start date is inclusive, as the row dated 1 December is found here.
  EXPECT_EQ(call("GET", "/transactions?from=2026-12-01&to=2027-01-01").body.size(), 1u);
}

TEST_F(FinanceTest, ASecondVoidIsAConflictAndChangesNothing) {
  const auto cash = account(1, 0);
  tx(10, cash, "income", 900);
  auto first = call("POST", "/transactions/" + uuid(10) + "/void", {{"reason", "ابطال از پنل"}});
  ASSERT_EQ(first.status, 200) << first.detail();
  EXPECT_EQ(first.body["voided"], true);
  EXPECT_EQ(first.body["void_reason"], "ابطال از پنل");
  // The user id comes back as a string, not a number.
  EXPECT_EQ(first.body["voided_by"], std::to_string(app.user_id(owner)));
  EXPECT_FALSE(first.body.value("voided_at", "").empty());
  // Sends a different reason, so an overwrite would show in the list further down.
  auto second = call("POST", "/transactions/" + uuid(10) + "/void", {{"reason", "دوباره"}});
  EXPECT_EQ(second.status, 409);
  EXPECT_TRUE(persian(second.detail()));
  EXPECT_EQ(balance_of(cash), 0);
  // The refused second attempt must not write an audit entry either.
  EXPECT_EQ(audit_count("cash_transaction.void"), 1);
  EXPECT_EQ(call("GET", "/transactions").body[0]["void_reason"], "ابطال از پنل");
  // No transaction was created under this id, so it is 404 and not the 409 of a repeated void.
  EXPECT_EQ(call("POST", "/transactions/" + uuid(11) + "/void", json::object()).status, 404);
}

TEST_F(FinanceTest, ARepeatedCreateIsOneTransaction) {
  const auto cash = account(1, 0);
  tx(10, cash, "income", 1000);
  // The same id and content again, as a client would send after losing the first reply. The status
  // is 200 instead of 201, and the balance stays at 1000, not 2000.
  auto again = call("POST", "/transactions", {{"id", uuid(10)}, {"account_id", cash}, {"kind", "income"}, {"amount", 1000}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(balance_of(cash), 1000);
  // Recognised by its id, even though the repeat leaves out the opening balance.
  auto acc_again = call("POST", "/accounts", {{"id", uuid(1)}, {"name", "تنخواه نقدی کارگاه"}});
  EXPECT_EQ(acc_again.status, 200);
  EXPECT_EQ(call("GET", "/accounts").body.size(), 1u);
}

TEST_F(FinanceTest, AmountsAndAccountsAreChecked) {
  const auto cash = account(1, 0);
  // A real account, but in another project. Posted without an id, so the server's own is used
  // below.
  const auto theirs = app.call("POST", "/api/v1/projects/" + other_project + "/finance/accounts",
                               {{"name", "تنخواه"}}, stranger.token);
  ASSERT_EQ(theirs.status, 201);
  struct Case {
    json body;
  };
  // Each body departs in one way from an expense that would be accepted. Amounts must be positive
  // whole numbers below a ceiling, the kind must be known, the account must belong to this
  // project, and a date must be in the form 2026-10-05.
  const json bad[] = {
      {{"account_id", cash}, {"kind", "expense"}, {"amount", 0}},
      {{"account_id", cash}, {"kind", "expense"}, {"amount", -5}},
      {{"account_id", cash}, {"kind", "expense"}, {"amount", 1.5}},
      {{"account_id", cash}, {"kind", "expense"}, {"amount", "1000"}},
      {{"account_id", cash}, {"kind", "expense"}},
      {{"account_id", cash}, {"kind", "expense"}, {"amount", 2'000'000'000'000'000}},
      {{"account_id", cash}, {"kind", "loan"}, {"amount", 10}},
      {{"account_id", theirs.body["id"]}, {"kind", "expense"}, {"amount", 10}},
      {{"kind", "expense"}, {"amount", 10}},
      {{"account_id", cash}, {"kind", "expense"}, {"amount", 10}, {"occurred_on", "1405/10/01"}},
  };
  for (const auto& body : bad) {
    auto r = call("POST", "/transactions", body);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_TRUE(persian(r.detail())) << body.dump();
  }
  EXPECT_EQ(call("POST", "/accounts", {{"name", "الف"}, {"opening_balance", -1}}).status, 400);
  // A name of spaces counts as empty.
  EXPECT_EQ(call("POST", "/accounts", {{"name", "  "}}).status, 400);
  EXPECT_EQ(call("POST", "/accounts", {{"name", "ب"}, {"opening_balance", 0}}).status, 201);
  // None of the refused bodies left a booking behind.
  EXPECT_EQ(balance_of(cash), 0);
}

TEST_F(FinanceTest, AnUndatedTransactionTakesTheProjectsDay) {
  const auto cash = account(1, 0);
  tx(10, cash, "expense", 500, {{"category", "  ابزار و لوازم  "}});
  auto list = call("GET", "/transactions");
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["occurred_on"], today);
  EXPECT_EQ(list.body[0]["voided"], false);
  // Counted in its month only.
  const std::string next_month = add_days(today, 40);
  // Forty days ahead is past the end of any month that contains today, so the window starting
  // there must be empty.
  EXPECT_EQ(call("GET", "/summary?from=" + next_month + "&to=" + add_days(next_month, 30)).body["transactions"], 0);
  // Ends tomorrow because the end date is exclusive; ending today would leave the expense out.
  EXPECT_EQ(call("GET", "/summary?from=" + add_days(today, -1) + "&to=" + add_days(today, 1)).body["expense"], 500);
}

TEST_F(FinanceTest, ReceiptKeysMustBeThisProjectsReceipts) {
  const auto cash = account(1, 0);
  auto ours = call("POST", "/receipts/presign");
  ASSERT_EQ(ours.status, 200) << ours.detail();
  EXPECT_FALSE(ours.body.value("url", "").empty());
  EXPECT_EQ(ours.body["content_type"], "image/jpeg");
  auto theirs = app.call("POST", "/api/v1/projects/" + other_project + "/finance/receipts/presign", nullptr,
                         stranger.token);
  ASSERT_EQ(theirs.status, 200);
  // A key of the right project but the wrong type, so checking the project alone would let it
  // through.
  const std::string photo = app.upload_photo(project, owner);  // ours, but a photo
  struct Case {
    json key;
    int status;
  };
  // The fourth key starts with this project's id but is not a receipt key, so the prefix is not
  // enough. The last one is a path and not a key at all.
  const Case cases[] = {
      {ours.body["key"], 201},
      {theirs.body["key"], 400},
      {photo, 400},
      {project + "-0123456789abcdef0123456789abcdef", 400},
      {"../../etc/passwd", 400},
  };
  int n = 10;
  for (const auto& c : cases) {
    // A new id for each case, since a reused one could be answered as a repeat instead of being
    // checked.
    auto r = call("POST", "/transactions",
                  {{"id", uuid(++n)}, {"account_id", cash}, {"kind", "expense"}, {"amount", 10}, {"receipt_media_key", c.key}});
    EXPECT_EQ(r.status, c.status) << c.key;
    if (c.status == 400) EXPECT_TRUE(persian(r.detail()));
  }
}

TEST_F(FinanceTest, CategoriesAreOursThenTheProjects) {
  const auto cash = account(1, 0);
  tx(10, cash, "expense", 10, {{"category", "کرایهٔ جرثقیل"}});
  tx(11, cash, "expense", 10, {{"category", "مصالح"}});
  auto r = call("GET", "/categories");
  ASSERT_EQ(r.status, 200);
  const json& list = r.body["categories"];
  EXPECT_EQ(list[0], "مصالح");
  // A category typed by the project follows the built-in ones.
  EXPECT_EQ(list.back(), "کرایهٔ جرثقیل");
  // Using a built-in category in a transaction must not list it a second time.
  EXPECT_EQ(std::count(list.begin(), list.end(), json("مصالح")), 1);
}

TEST_F(FinanceTest, PermissionsAndDevices) {
  const auto cash = account(1, 0);
  tx(10, cash, "income", 10);
  // Writing transactions is not managing accounts or voiding.
  engineer_keys({"finance.read", "finance.write"});
  EXPECT_EQ(call("POST", "/accounts", {{"name", "کارت"}}, &engineer).status, 403);
  EXPECT_EQ(call("POST", "/transactions/" + uuid(10) + "/void", json::object(), &engineer).status, 403);
  // This expense is accepted and takes the balance from 10 to 5, the figure checked after the
  // push.
  EXPECT_EQ(call("POST", "/transactions", {{"account_id", cash}, {"kind", "expense"}, {"amount", 5}}, &engineer).status,
            201);
  EXPECT_EQ(call("POST", "/receipts/presign", nullptr, &engineer).status, 200);
  // Replaces the earlier keys, so finance.write is gone; creating transactions and asking for a
  // receipt upload both stop working.
  engineer_keys({"finance.read"});
  EXPECT_EQ(call("POST", "/transactions", {{"account_id", cash}, {"kind", "expense"}, {"amount", 5}}, &engineer).status,
            403);
  EXPECT_EQ(call("POST", "/receipts/presign", nullptr, &engineer).status, 403);
  for (const char* g : {"/accounts", "/transactions", "/summary", "/categories"}) {
    EXPECT_EQ(call("GET", g, nullptr, &engineer).status, 200) << g;
    // Outsiders get 404, whereas a member lacking the permission gets 403.
    EXPECT_EQ(call("GET", g, nullptr, &stranger).status, 404) << g;
  }
  // Devices read transactions; a pushed one is refused and changes nothing.
  auto p = app.push(project, owner, {change("cash_transaction", uuid(20), {{"account_id", cash}, {"kind", "income"}, {"amount", 99}})});
  // The refusal is reported for the single change, under its id.
  EXPECT_EQ(app.results(p)[uuid(20)]["status"], "read_only");
  EXPECT_EQ(balance_of(cash), 5);
  engineer_keys({"dashboard.read"});
  EXPECT_EQ(call("GET", "/accounts", nullptr, &engineer).status, 403);
  auto pulled = app.pull(project, owner, 0, "cash_transaction");
  int live = 0;
  for (const auto& row : pulled.body["changes"]["cash_transaction"]) live += !row["deleted"].get<bool>();
  // The income of 10 and the engineer's expense of 5. Neither the pushed change nor the requests
  // answered with 403 became rows.
  EXPECT_EQ(live, 2);
}

}  // namespace
}  // namespace sv::sitelog
