/*
 * Tests the safety score first as plain functions on values in memory, then through the routes
 * that save rates, record events and build the scorecard. Rates turn an event's type into points
 * at the moment it is recorded, and the scorecard later adds up those stored points per worker
 * over a range of days. A change of rates therefore affects new events and the score's limits, but
 * not points already given. The range includes its first day and leaves out its last.
 */
#include <gtest/gtest.h>

#include "safety/score.hpp"
#include "safety_fixture.hpp"
#include "sitelog/daily_report.hpp"

namespace sv::safety {
namespace {

using safetytest::json;
using safetytest::uuid;

// The parameters come in a different order from the fields they fill, and several are strings, so
// a swapped pair would still compile. An empty code makes scorecard match the worker by name.
ScoredEvent ev(std::string name, std::string type, std::int64_t points, std::string day, std::string code = {}) {
  return {std::move(name), std::move(code), "", std::move(type), points, std::move(day), 0};
}

// negative holds lost points as a positive amount, so a -20 event appears as 20. An empty bonus
// means that no amount is given, which is not the same as 0.
struct Expected {
  std::string name;
  std::int64_t positive, negative, final_score;
  bool eligible;
  std::optional<std::int64_t> bonus;
  double multiplier;
  bool has_violation, has_l3plus;
};

// The order of rows matters: it is the ranking that scorecard must return.
struct ScoreCase {
  const char* what;
  SafetyConfig config;
  std::vector<ScoredEvent> events;
  std::vector<Expected> rows;
};

// Sets only the values that decide the bonus, while points and score limits keep their defaults.
SafetyConfig rates(std::int64_t bonus, bool zero_on_l3 = true, std::int64_t min_bonus = 70) {
  SafetyConfig c;  // base 100, max 120
  c.bonus_base_amount = bonus;
  c.zero_bonus_on_l3 = zero_on_l3;
  c.min_bonus_score = min_bonus;
  return c;
}

// The score is the base plus gained minus lost points, held between 0 and the maximum: 100 + 50
// gives 150, held at 120. The multiplier is the score over the base, 1.2, and the bonus is the
// amount times that, 1,200,000. A bonus also needs a score that satisfies min_bonus_score and,
// while the switch is on, no violation of level 3 or above.
TEST(Scorecard, WorkedCases) {
  // Any lost points count as a violation, even from a custom event, but only the violation types
  // reach has_l3plus. Events with the same code are one worker, shown under the later name, while
  // K-8 stays apart from K-7 despite the shared name. A worker whose events all fall outside the
  // range gets no row.
  const ScoreCase cases[] = {
      {"the cap holds the score, the multiplier follows it",
       rates(1000000),
       {ev("علی", "suggestion", 10, "2026-12-01"), ev("علی", "custom", 40, "2026-12-02")},
       {{"علی", 50, 0, 120, true, 1200000, 1.2, false, false}}},
      {"the floor is 0: no bonus, no negative score",
       rates(1000000),
       {ev("رضا", "violation_l4", -40, "2026-12-05"), ev("رضا", "custom", -90, "2026-12-06")},
       {{"رضا", 0, 130, 0, false, std::nullopt, 0, true, true}}},
      {"ties: fewer lost points first, then the name",
       rates(0),
       {ev("ب", "suggestion", 10, "2026-12-01"), ev("ب", "violation_l1", -10, "2026-12-01"),
        ev("الف", "near_miss", 0, "2026-12-01"), ev("پ", "near_miss", 0, "2026-12-01")},
       {{"الف", 0, 0, 100, true, std::nullopt, 1, false, false},
        {"پ", 0, 0, 100, true, std::nullopt, 1, false, false},
        {"ب", 10, 10, 100, true, std::nullopt, 1, true, false}}},
      {"a level 3 violation takes the bonus while the switch is on",
       rates(500000, true),
       {ev("مهدی", "violation_l3", -20, "2026-12-10")},
       {{"مهدی", 0, 20, 80, false, std::nullopt, 0.8, true, true}}},
      {"with the switch off the score alone decides",
       rates(500000, false),
       {ev("مهدی", "violation_l3", -20, "2026-12-10")},
       {{"مهدی", 0, 20, 80, true, 400000, 0.8, true, true}}},
      {"the amount is rounded to the rial, halves up",
       rates(1000001),
       {ev("سارا", "custom", -15, "2026-12-03"), ev("سارا", "near_miss", 0, "2026-12-04")},
       // 85 × 1,000,001 ÷ 100 = 850,000.85
       {{"سارا", 0, 15, 85, true, 850001, 0.85, true, false}}},
      {"an amount that rounds to 0 is left out",
       rates(1, true, 0),
       {ev("نیما", "custom", -99, "2026-12-03")},
       {{"نیما", 0, 99, 1, true, std::nullopt, 0.01, true, false}}},
      {"events outside [from, to) do not count",
       rates(0),
       {ev("کاوه", "violation_l1", -5, "2026-11-30"), ev("کاوه", "suggestion", 10, "2026-12-01"),
        ev("کاوه", "violation_l2", -10, "2027-01-01"), ev("لیلا", "near_miss", 5, "2027-01-01")},
       {{"کاوه", 10, 0, 110, true, std::nullopt, 1.1, false, false}}},
      {"one worker by code; without a code, names typed on either keyboard match",
       rates(0),
       {ev("علي  رضايي", "near_miss", 5, "2026-12-01"), ev("علی رضایی", "near_miss", 5, "2026-12-02"),
        ev("حسن", "suggestion", 10, "2026-12-01", "K-7"), ev("حسن ک", "suggestion", 10, "2026-12-02", "K-7"),
        ev("حسن", "near_miss", 5, "2026-12-02", "K-8")},
       {{"حسن ک", 20, 0, 120, true, std::nullopt, 1.2, false, false},
        {"علی رضایی", 10, 0, 110, true, std::nullopt, 1.1, false, false},
        {"حسن", 5, 0, 105, true, std::nullopt, 1.05, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = scorecard(c.events, c.config, "2026-12-01", "2027-01-01");
    // The loop below indexes both lists by the same i, so differing sizes must stop the test here.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      const auto& e = c.rows[i];
      SCOPED_TRACE(e.name);
      EXPECT_EQ(r.worker_name, e.name);
      EXPECT_EQ(r.positive, e.positive);
      EXPECT_EQ(r.negative, e.negative);
      EXPECT_EQ(r.final_score, e.final_score);
      EXPECT_EQ(r.eligible, e.eligible);
      EXPECT_EQ(r.bonus_amount, e.bonus);
      // The multiplier is a computed fraction such as 0.85, so it gets a tolerant comparison;
      // points, scores and amounts are whole numbers and must match exactly.
      EXPECT_DOUBLE_EQ(r.multiplier, e.multiplier);
      EXPECT_EQ(r.has_violation, e.has_violation);
      EXPECT_EQ(r.has_l3plus, e.has_l3plus);
    }
  }
}

// Two events of INT64_MAX points must stop at INT64_MAX when added, and so must the base added on
// top and the bonus multiplied by the score. The maximum score is raised as well, since the
// default of 120 would hide the result.
TEST(Scorecard, HugeCustomPointsAreClampedWithoutOverflow) {
  SafetyConfig c = rates(INT64_MAX);
  c.max_score = INT64_MAX;
  const auto rows = scorecard({ev("x", "custom", INT64_MAX, "2026-12-01"), ev("x", "custom", INT64_MAX, "2026-12-02")},
                              c, "2026-12-01", "2027-01-01");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].positive, INT64_MAX);
  EXPECT_EQ(rows[0].final_score, INT64_MAX);
  EXPECT_EQ(rows[0].bonus_amount, INT64_MAX);
}

TEST(SafetyRates, PointsAndGuards) {
  // The last argument of event_points counts only for "custom". Other known types take their
  // points from the rates, with penalties negated, and an unknown type gives no value even when
  // points are typed.
  SafetyConfig c;
  EXPECT_EQ(event_points("violation_l3", c, 99), -20);
  EXPECT_EQ(event_points("team_score", c, 99), 5);
  EXPECT_EQ(event_points("custom", c, -7), -7);
  EXPECT_EQ(event_points("custom", c, std::nullopt), std::nullopt);
  EXPECT_EQ(event_points("other", c, 1), std::nullopt);

  // A null is refused like any wrong type and not read as "leave unchanged", and the number 1 does
  // not stand in for true.
  const std::pair<json, const char*> bodies[] = {
      {{{"penalty_l1", -1}}, "هر نرخ باید عددی صحیح از ۰ به بالا باشد"},
      {{{"penalty_l1", 2.5}}, "هر نرخ باید عددی صحیح از ۰ به بالا باشد"},
      {{{"max_score", "120"}}, "هر نرخ باید عددی صحیح از ۰ به بالا باشد"},
      {{{"bonus_base_amount", nullptr}}, "هر نرخ باید عددی صحیح از ۰ به بالا باشد"},
      {{{"base_score", 0}}, "«امتیاز پایهٔ ماه» باید دست‌کم ۱ باشد"},
      {{{"zero_bonus_on_l3", 1}}, "«حذف کامل پاداش» باید درست یا نادرست باشد"},
  };
  for (const auto& [body, message] : bodies) {
    SafetyConfig out;
    // apply_rates returns the refusal's text, or nothing on success, which is why the accepted
    // body further down is checked with EXPECT_FALSE.
    auto e = apply_rates(body, out);
    ASSERT_TRUE(e) << body.dump();
    EXPECT_EQ(*e, message);
    EXPECT_EQ(to_json(out), to_json(SafetyConfig{})) << "a refused body changed nothing";
  }
  SafetyConfig out;
  // Uses the least values that pass: 1 for the base score, which the multiplier divides by, and 0
  // for the bonus amount.
  EXPECT_FALSE(apply_rates({{"base_score", 1}, {"bonus_base_amount", 0}, {"zero_bonus_on_l3", false}}, out));
  EXPECT_EQ(out.base_score, 1);
  EXPECT_FALSE(out.zero_bonus_on_l3);
}

class SafetyScoreTest : public safetytest::SafetyTest {};

TEST_F(SafetyScoreTest, RatesAreSavedByManagersAndLogged) {
  auto defaults = call("GET", "/safety/config", nullptr, &client);
  ASSERT_EQ(defaults.status, 200);
  EXPECT_EQ(defaults.body, to_json(SafetyConfig{}));

  // Starts from the complete defaults, so the later read can be compared with the whole object and
  // shows that no other rate moved.
  json rates = defaults.body;
  rates["penalty_l3"] = 15;
  rates["bonus_base_amount"] = 2000000;
  // An officer may record events but not set the rates that give them their points.
  EXPECT_EQ(call("PUT", "/safety/config", rates, &officer).status, 403);
  auto bad = call("PUT", "/safety/config", {{"base_score", 0}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.detail(), "«امتیاز پایهٔ ماه» باید دست‌کم ۱ باشد");
  auto saved = call("PUT", "/safety/config", rates);
  ASSERT_EQ(saved.status, 200) << saved.detail();
  EXPECT_EQ(call("GET", "/safety/config", nullptr, &engineer).body, rates);
  // Only one save succeeds in this test, so the query needs no order. Its row must hold the
  // penalty before, 20, and after, 15.
  auto log = app.db().query_one(
      "SELECT old_json, new_json FROM audit_log WHERE action = 'safety_config.update' AND entity_type = 'safety_config'");
  ASSERT_TRUE(log);
  EXPECT_EQ(json::parse(log->text("old_json"))["penalty_l3"], 20);
  EXPECT_EQ(json::parse(log->text("new_json"))["penalty_l3"], 15);
}

TEST_F(SafetyScoreTest, PointsAreFixedWhenAnEventIsRecorded) {
  auto a = call("POST", "/safety/events",
                {{"worker_name", "علی"}, {"event_type", "violation_l3"}, {"points", 500}, {"occurred_on", "2026-12-05"}},
                &officer);
  ASSERT_EQ(a.status, 201) << a.detail();
  EXPECT_EQ(a.body["points"], -20);  // typed points of another type are not taken
  EXPECT_EQ(audit_count("safety_event.create", a.body["id"]), 1);

  // A later rate change leaves recorded events as they were.
  ASSERT_EQ(call("PUT", "/safety/config", {{"penalty_l3", 30}}).status, 200);
  // The id is chosen by the caller so that the same event can be sent a second time below.
  const std::string id = uuid(7);
  auto b = call("POST", "/safety/events",
                {{"id", id}, {"worker_name", "علی"}, {"event_type", "violation_l3"}, {"occurred_on", "2026-12-06"}},
                &officer);
  EXPECT_EQ(b.body["points"], -30);
  // The same event again (its answer was lost) is the same event.
  auto again = call("POST", "/safety/events", {{"id", id}, {"worker_name", "علی"}, {"event_type", "near_miss"}},
                    &officer);
  // The repeat names another type on purpose. The points stay at -30, which shows that the first
  // event is returned and the new body is not applied, and the list still holds two events.
  EXPECT_EQ(again.body["points"], -30);
  EXPECT_EQ(call("GET", "/safety/events", nullptr, &client).body.size(), 2u);

  auto card = call("GET", "/safety/scorecard?from=2026-12-01&to=2027-01-01", nullptr, &client);
  ASSERT_EQ(card.status, 200);
  EXPECT_EQ(card.body["min_bonus_score"], 70);
  ASSERT_EQ(card.body["rows"].size(), 1u);
  // The two events keep the points of their own time, 20 + 30 = 50 lost, which leaves 100 - 50 =
  // 50. Recalculating with the present rate would give 60.
  EXPECT_EQ(card.body["rows"][0]["negative"], 50);
  EXPECT_EQ(card.body["rows"][0]["final_score"], 50);
}

TEST_F(SafetyScoreTest, RefusalsOfAnEvent) {
  // "2026-02-30" has the right shape but names no real day, so the form alone is not enough.
  // "1403-01-01x" has 11 characters and is answered by the length rule, not by the date rule.
  const std::pair<json, const char*> bodies[] = {
      {{{"event_type", "near_miss"}}, "«نام کارگر» لازم است"},
      {{{"worker_name", "  "}, {"event_type", "near_miss"}}, "«نام کارگر» لازم است"},
      {{{"worker_name", "علی"}, {"event_type", "bribe"}}, "«نوع رویداد» نامعتبر است"},
      {{{"worker_name", "علی"}, {"event_type", "custom"}}, "«امتیاز» لازم است"},
      {{{"worker_name", "علی"}, {"event_type", "custom"}, {"points", 1.5}}, "«امتیاز» باید عددی صحیح باشد"},
      {{{"worker_name", "علی"}, {"event_type", "near_miss"}, {"occurred_on", "1403-01-01x"}},
       "«تاریخ رخداد» حداکثر ۱۰ نویسه باشد"},
      {{{"worker_name", "علی"}, {"event_type", "near_miss"}, {"occurred_on", "2026-02-30"}},
       "«تاریخ رخداد» باید روزی به شکل YYYY-MM-DD باشد"},
  };
  for (const auto& [body, message] : bodies) {
    auto r = call("POST", "/safety/events", body, &officer);
    EXPECT_EQ(r.status, 400) << body.dump();
    EXPECT_EQ(r.detail(), message) << body.dump();
  }
  EXPECT_EQ(call("POST", "/safety/events", {{"worker_name", "علی"}, {"event_type", "near_miss"}}, &engineer).status,
            403);
  // None of the refused requests above, including the engineer's, may leave an event behind.
  EXPECT_EQ(call("GET", "/safety/events").body.size(), 0u);
  EXPECT_EQ(call("GET", "/safety/scorecard?from=2026-12-01").status, 400);

  // Without a day the event counts on the local day it was recorded.
  auto r = call("POST", "/safety/events", {{"worker_name", "علی"}, {"event_type", "custom"}, {"points", -5}},
                &officer);
  ASSERT_EQ(r.status, 201);
  const std::string today = sitelog::local_day(app.clock.now_ms());
  // The end day is not counted, so a range of one day runs from today to tomorrow.
  auto card = call("GET", "/safety/scorecard?from=" + today + "&to=" + sitelog::add_days(today, 1));
  ASSERT_EQ(card.body["rows"].size(), 1u);
  // A custom event of -5 is enough to set the flag, though its type is not a violation type.
  EXPECT_EQ(card.body["rows"][0]["has_violation"], true);
}

}  // namespace
}  // namespace sv::safety
