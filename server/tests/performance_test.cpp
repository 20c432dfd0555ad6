/*
 * Checks how work tallies become a performance score, how the weights behind it are changed, and
 * who may see the result. The two plain tests call score_row and apply_performance_config
 * directly, with no server. The PerformanceTest cases write tickets, letters and tasks straight
 * into the database and then read the scores back over HTTP, so they cover the counting queries,
 * the stored weights and the permission checks together. Rows must be dated against the fixture's
 * from and to, because each report is asked for that same window.
 */
#include <gtest/gtest.h>

#include "dashboard/figures.hpp"
#include "office/performance.hpp"
#include "sitelog/daily_report.hpp"
#include "sync/store.hpp"
#include "sync_fixture.hpp"

namespace sv::office {
namespace {

using nlohmann::json;
using synctest::SyncApp;
using synctest::Tokens;

// A score is the weighted mean of the components that have both a count and a weight above 0,
// rounded to one decimal. "exactly enough" has tickets 2 of 2 (100) and letters 0 of 1 (0): (20 ×
// 100 + 15 × 0) ÷ 35 = 57.14, so 57.1. "too few" has 1 + 1 = 2 events against a minimum of 3.
// "fractional mean" gives (20 × 33.33 + 15 × 50) ÷ 35 = 40.48, so 40.5.
TEST(PerformanceScore, WorkedCases) {
  // tasks done 40, on time 25, tickets 20, letters 15, min 3
  PerformanceConfig defaults = default_performance_config();
  PerformanceConfig zero = defaults;
  zero.weights = {0, 0, 0, 0};
  PerformanceConfig no_letters = defaults;
  // Weights and tallies share one order, so index 3 is letters in both.
  no_letters.weights[3] = 0;
  struct Case {
    const char* name;
    PerformanceConfig config;
    std::vector<Tally> tallies;  // tasks done, on time, tickets, letters
    std::optional<double> score;
    const char* reason;
  } cases[] = {
      {"nothing", defaults, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, std::nullopt, "no_data"},
      {"all weights 0", zero, {{5, 5}, {5, 5}, {5, 5}, {5, 5}}, std::nullopt, "no_data"},
      {"a component without value", defaults, {{0, 0}, {0, 0}, {4, 3}, {0, 0}}, 75.0, ""},
      {"a weight of 0 leaves its value out", no_letters, {{0, 0}, {0, 0}, {4, 1}, {4, 4}}, 25.0, ""},
      {"too few", defaults, {{0, 0}, {1, 1}, {0, 0}, {1, 1}}, std::nullopt, "too_few"},
      {"exactly enough", defaults, {{0, 0}, {0, 0}, {2, 2}, {1, 0}}, 57.1, ""},
      {"every component", defaults, {{3, 2}, {1, 1}, {3, 2}, {2, 1}}, 72.5, ""},
      {"fractional mean", defaults, {{0, 0}, {0, 0}, {3, 1}, {2, 1}}, 40.5, ""},
  };
  for (const auto& c : cases) {
    const ScoreResult r = score_row(c.tallies, c.config);
    EXPECT_EQ(r.score.has_value(), c.score.has_value()) << c.name;
    // Both sides are tested before being dereferenced; a mismatch has already been reported by the
    // line above.
    if (r.score && c.score) {
      EXPECT_DOUBLE_EQ(*r.score, *c.score) << c.name;
    }
    EXPECT_EQ(r.reason, c.reason) << c.name;
    // This has to be an ASSERT, since the loop below indexes four entries.
    ASSERT_EQ(r.breakdown.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const json& b = r.breakdown[i];
      EXPECT_EQ(b["count"], c.tallies[i].count) << c.name;
      // The value depends on the count alone. With a weight of 0 the letters still show their
      // value, and only "counted" turns false.
      EXPECT_EQ(b["value"].is_null(), c.tallies[i].count == 0) << c.name;
      EXPECT_EQ(b["counted"], c.config.weights[i] > 0 && c.tallies[i].count > 0) << c.name;
    }
  }
}

// Weights are whole numbers from 0 to 100, and 50.0 passes as whole while 2.5 does not. They need
// not add up to 100: the first case leaves 40 + 25 + 0 + 100 = 165 and is accepted, because the
// score divides by the weights in use.
TEST(PerformanceConfig, Refusals) {
  struct Case {
    json body;
    bool ok;
  } cases[] = {
      {{{"w_tickets", 0}, {"w_letters", 100}, {"min_events", 0}}, true},
      {{{"w_tickets", 50.0}}, true},
      {{{"w_tickets", 101}}, false},
      {{{"w_tickets", -1}}, false},
      {{{"w_tickets", 2.5}}, false},
      {{{"w_tickets", "50"}}, false},
      {{{"min_events", nullptr}}, false},
      {{{"w_unknown", 10}}, false},
      {json::array(), false},
  };
  for (const auto& c : cases) {
    // Each case starts from fresh defaults, so an accepted change cannot leak into the next one.
    PerformanceConfig cfg = default_performance_config();
    const auto err = apply_performance_config(c.body, cfg);
    EXPECT_EQ(!err.has_value(), c.ok) << c.body.dump();
    if (err) {
      EXPECT_EQ(cfg.weights, default_performance_config().weights) << "a refusal changes nothing";
    }
  }
}

class PerformanceTest : public ::testing::Test {
 protected:
  // Routes are registered before the first request, and users sign in before their ids are looked
  // up. The window is twenty days around today, taken from the app's own clock so that the test
  // and the server agree on the day; this window is the "month" of the tests below.
  void SetUp() override {
    register_performance_routes(app.router(), app.ctx());
    manager = app.sign_in("09121111111");
    supervisor = app.sign_in("09122222222");
    engineer = app.sign_in("09123333333");
    project = app.create_project(manager);
    app.add_member(project, supervisor, "supervisor");
    app.add_member(project, engineer, "engineer");
    app.db().exec("UPDATE users SET display_name = ? WHERE id = ?", {"مهندس نادری", app.user_id(engineer)});
    today = sitelog::local_day(app.clock.now_ms());
    from = sitelog::add_days(today, -10);
    to = sitelog::add_days(today, 10);
  }
  std::int64_t pid() const { return std::stoll(project); }
  // Writes the row directly so that a test can pick any status and time. The manager is the
  // creator of each ticket, which is what tickets_created counts later.
  void ticket(const Tokens& assignee, const std::string& status, std::int64_t at) {
    app.db().exec(
        "INSERT INTO tickets (project_id, no, kind, subject, priority, status, created_by, assignee_user_id, "
        "created_at, updated_at) VALUES (?, ?, 'internal', 'موضوع', 'normal', ?, ?, ?, ?, ?)",
        {pid(), ++number, status, app.user_id(manager), app.user_id(assignee), at, at});
  }
  // The recipient row needs the letter's id, so the insert returns it. A read letter gets a
  // read_at one millisecond after sending, an unread one gets NULL.
  void letter(const Tokens& to_user, bool read, std::int64_t sent_at) {
    auto id = app.db()
                  .query_one("INSERT INTO letters (project_id, no, subject, status, created_by, created_at, updated_at, "
                             "sent_at) VALUES (?, ?, 'نامه', 'sent', ?, ?, ?, ?) RETURNING id",
                             {pid(), ++number, app.user_id(manager), sent_at, sent_at, sent_at})
                  ->integer("id");
    app.db().exec("INSERT INTO letter_recipients (letter_id, user_id, kind, position, read_at) VALUES (?, ?, 'to', 0, ?)",
                  {id, app.user_id(to_user), read ? store::Value(sent_at + 1) : store::Value(nullptr)});
  }
  // done sets only the status; the finishing time stays NULL unless done_at is given as well.
  void task(const Tokens& assignee, const std::optional<std::string>& due, bool done, std::int64_t created_at,
            std::optional<std::int64_t> done_at = std::nullopt) {
    app.db().exec(
        "INSERT INTO tasks (project_id, title, assignee_user_id, due_date, status, created_at, updated_at, done_at) "
        "VALUES (?, 'کار', ?, ?, ?, ?, ?, ?)",
        {pid(), app.user_id(assignee), due ? store::Value(*due) : store::Value(nullptr), done ? "done" : "open",
         created_at, created_at, done_at ? store::Value(*done_at) : store::Value(nullptr)});
  }
  synctest::Reply get(const std::string& rest, const Tokens& who) {
    return app.call("GET", "/api/v1/projects/" + project + "/performance" + rest + "?from=" + from + "&to=" + to,
                    nullptr, who.token);
  }
  // Gives a JSON null when the user has no row, so comparisons on its fields then fail.
  json row_of(const json& rows, const Tokens& who) {
    for (const auto& r : rows)
      if (r["user_id"] == std::to_string(app.user_id(who))) return r;
    return nullptr;
  }

  SyncApp app;
  Tokens manager, supervisor, engineer;
  std::string project, today, from, to;
  // Shared by tickets and letters, raised before each use, so no two rows of a test carry the same
  // number.
  std::int64_t number = 0;
};

// The window includes its first instant and excludes the midnight of its last day: of five
// tickets, those at start, start + 1 and end - 1 count. Two of these three are resolved or closed,
// which gives 66.7.
TEST_F(PerformanceTest, MonthEdgesRowsAndRecompute) {
  const std::int64_t start = dashboard::local_midnight_ms(from), end = dashboard::local_midnight_ms(to);
  ticket(engineer, "resolved", start);    // the month's first instant
  ticket(engineer, "closed", start + 1);
  ticket(engineer, "open", end - 1);
  ticket(engineer, "resolved", start - 1);  // the month before
  ticket(engineer, "resolved", end);        // the next month
  letter(engineer, true, start + 10);
  letter(engineer, false, start + 20);
  // Due on the month's first day and done by its end; open and due today; without a due day,
  // created at the month's first instant and done; overdue from the month before.
  task(engineer, from, true, start - 100, dashboard::local_midnight_ms(sitelog::add_days(from, 1)) - 1);
  // Due today and still open: it counts as assigned but not yet as overdue.
  task(engineer, today, false, start);
  task(engineer, std::nullopt, true, start, start + 50);
  // Its due day and its creation both lie before the window, so it is missing from the assigned
  // count and shows only in tasks_overdue_now.
  task(engineer, sitelog::add_days(from, -1), false, start - 100);
  sync::upsert_record(app.db(), pid(), app.user_id(engineer), start + 5, "ncr", sync::new_record_id(),
                      {{"title", "ترک"}, {"severity", "minor"}});

  auto r = get("", manager);
  ASSERT_EQ(r.status, 200) << r.detail();
  ASSERT_EQ(r.body["rows"].size(), 3u);
  json e = row_of(r.body["rows"], engineer);
  EXPECT_EQ(e["name"], "مهندس نادری");
  EXPECT_EQ(e["role_title"], "مهندس کارگاه");
  EXPECT_EQ(e["breakdown"][0]["count"], 3);
  EXPECT_EQ(e["breakdown"][0]["value"], 66.7);
  // On time looks only at finished tasks with a due day, which leaves one of the four.
  EXPECT_EQ(e["breakdown"][1]["count"], 1);
  EXPECT_EQ(e["breakdown"][1]["value"], 100.0);
  EXPECT_EQ(e["breakdown"][2]["count"], 3);
  EXPECT_EQ(e["breakdown"][2]["value"], 66.7);
  EXPECT_EQ(e["breakdown"][3]["value"], 50.0);
  EXPECT_EQ(e["score"], 72.5);  // (40 × 66.67 + 25 × 100 + 20 × 66.67 + 15 × 50) ÷ 100
  EXPECT_EQ(e["counts"]["tasks_assigned"], 3);
  EXPECT_EQ(e["counts"]["tasks_done"], 2);
  EXPECT_EQ(e["counts"]["tasks_overdue_now"], 1);
  EXPECT_EQ(e["counts"]["ncrs"], 1);
  EXPECT_EQ(e["counts"]["tickets_created"], 0);
  EXPECT_EQ(row_of(r.body["rows"], manager)["counts"]["tickets_created"], 3);
  EXPECT_EQ(row_of(r.body["rows"], supervisor)["reason"], "no_data");

  // A saved weight recomputes at once.
  auto s = app.call("PUT", "/api/v1/projects/" + project + "/performance/config", {{"w_letters", 0}}, manager.token);
  ASSERT_EQ(s.status, 200) << s.detail();
  EXPECT_EQ(s.body["w_letters"], 0);
  // The letters' weight leaves the divisor too: 40 + 25 + 20 = 85.
  e = row_of(get("", manager).body["rows"], engineer);
  EXPECT_EQ(e["score"], 76.5);  // 6500 ÷ 85
  EXPECT_EQ(e["breakdown"][3]["counted"], false);
  auto cfg = app.call("GET", "/api/v1/projects/" + project + "/performance/config", nullptr, engineer.token);
  EXPECT_EQ(cfg.body["w_letters"], 0);
  // Keys left out of the PUT keep their values.
  EXPECT_EQ(cfg.body["w_tickets"], 20);
  EXPECT_EQ(cfg.body["w_tasks_done"], 40);
  EXPECT_EQ(cfg.body["components"].size(), 4u);
}

// An engineer sees only their own row, a supervisor sees the whole table but cannot change
// weights, and the manager can do both.
TEST_F(PerformanceTest, Permissions) {
  EXPECT_EQ(get("", engineer).status, 403);
  auto mine = get("/me", engineer);
  ASSERT_EQ(mine.status, 200);
  ASSERT_EQ(mine.body["rows"].size(), 1u);
  EXPECT_EQ(mine.body["rows"][0]["user_id"], std::to_string(app.user_id(engineer)));
  EXPECT_EQ(get("", supervisor).status, 200);
  const std::string config = "/api/v1/projects/" + project + "/performance/config";
  EXPECT_EQ(app.call("PUT", config, {{"w_tickets", 10}}, supervisor.token).status, 403);
  EXPECT_EQ(app.call("PUT", config, {{"w_tickets", 10}, {"extra", 1}}, manager.token).status, 400);
  // One unknown key refuses the whole body, so the valid w_tickets beside it was not saved.
  EXPECT_EQ(app.call("GET", config, nullptr, manager.token).body["w_tickets"], 20);
  // The path is built by hand because get() always adds a valid window.
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + project + "/performance/me?from=x&to=y", nullptr, engineer.token)
                .status,
            400);
  const Tokens stranger = app.sign_in("09125555555");
  // Someone outside the project gets 404, while a member lacking the right gets 403.
  EXPECT_EQ(get("/me", stranger).status, 404);
}

}  // namespace
}  // namespace sv::office
