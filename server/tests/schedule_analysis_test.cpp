#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "schedule/analysis.hpp"
#include "schedule/days.hpp"

namespace sv::schedule {
namespace {

std::int64_t day(const char* iso) { return *parse_day(iso); }

PlanTask leaf(const char* start, const char* end, double pct, std::optional<double> weight = std::nullopt,
              std::int64_t level = 1) {
  PlanTask t;
  t.name = "فعالیت";
  if (start) t.baseline_start = start;
  if (end) t.baseline_end = end;
  t.percent_complete = pct;
  t.weight = weight;
  t.outline_level = level;
  return t;
}

PlanTask summary(std::int64_t level = 1) {
  PlanTask t;
  t.name = "خلاصه";
  t.is_summary = true;
  t.outline_level = level;
  return t;
}

TEST(ScheduleAnalysis, PlannedProgressOfALeaf) {
  // Baseline 10..19 January: ten calendar days, the day of the analysis counted whole.
  struct Case {
    const char* what;
    const char* start;
    const char* end;
    const char* as_of;
    double pct;
    std::optional<std::int64_t> planned, variance;
    std::optional<std::string> status;
  };
  const Case cases[] = {
      {"before the start", "2027-01-10", "2027-01-19", "2027-01-09", 0, 0, 0, "on_track"},
      {"on the start", "2027-01-10", "2027-01-19", "2027-01-10", 0, 100, -100, "delayed"},
      {"mid-way", "2027-01-10", "2027-01-19", "2027-01-14", 50, 500, 0, "on_track"},
      {"on the end", "2027-01-10", "2027-01-19", "2027-01-19", 100, 1000, 0, "done"},
      {"after the end, unfinished but within 5", "2027-01-10", "2027-01-19", "2027-01-20", 99, 1000, -10, "delayed"},
      {"after the end, done", "2027-01-10", "2027-01-19", "2027-02-01", 100, 1000, 0, "done"},
      {"one-day activity on its day", "2027-01-10", "2027-01-10", "2027-01-10", 0, 1000, -1000, "delayed"},
      {"one-day activity the day before", "2027-01-10", "2027-01-10", "2027-01-09", 0, 0, 0, "on_track"},
      {"no baseline", nullptr, nullptr, "2027-01-14", 30, std::nullopt, std::nullopt, std::nullopt},
      {"only a start", "2027-01-10", nullptr, "2027-01-14", 30, std::nullopt, std::nullopt, std::nullopt},
      {"no baseline but done", nullptr, nullptr, "2027-01-14", 100, std::nullopt, std::nullopt, "done"},
      // 1/3 of the span is 33.33..: one decimal.
      {"thirds", "2027-01-10", "2027-01-12", "2027-01-10", 0, 333, -333, "delayed"},
      {"two thirds", "2027-01-10", "2027-01-12", "2027-01-11", 70, 667, 33, "on_track"},
      // 1/16 is 6.25 exactly: half away from zero gives 6.3, and the variance follows
      // the planned figure as shown (10 - 6.3 = 3.7, not 3.75 rounded to 3.8).
      {"a half at the second decimal", "2027-01-01", "2027-01-16", "2027-01-01", 10, 63, 37, "on_track"},
      // Statuses at the thresholds, planned 50%.
      {"exactly -5", "2027-01-10", "2027-01-19", "2027-01-14", 45, 500, -50, "on_track"},
      {"just under -5", "2027-01-10", "2027-01-19", "2027-01-14", 44.9, 500, -51, "delayed"},
      {"exactly +5", "2027-01-10", "2027-01-19", "2027-01-14", 55, 500, 50, "on_track"},
      {"just over +5", "2027-01-10", "2027-01-19", "2027-01-14", 55.1, 500, 51, "ahead"},
  };
  for (const auto& c : cases) {
    const std::vector<PlanTask> plan{leaf(c.start, c.end, c.pct)};
    const Analysis a = analyse(plan, day(c.as_of));
    EXPECT_EQ(a.tasks[0].planned, c.planned) << c.what;
    EXPECT_EQ(a.tasks[0].variance, c.variance) << c.what;
    EXPECT_EQ(a.tasks[0].status, c.status) << c.what;
    EXPECT_EQ(a.delayed, c.status == std::optional<std::string>("delayed") ? 1 : 0) << c.what;
  }
}

TEST(ScheduleAnalysis, SummariesAndTheWholePlanAreWeightedOverTheLeavesBeneath) {
  // As of 14 January. A: 10 days, half planned, 20% done. B: 4 days, all planned, done.
  // C (weight 6): 5 days, none planned yet. D has no baseline and counts nowhere.
  std::vector<PlanTask> plan{
      summary(1),
      leaf("2027-01-10", "2027-01-19", 20, std::nullopt, 2),  // weight 10 (its days)
      leaf("2027-01-11", "2027-01-14", 100, std::nullopt, 2), // weight 4
      summary(2),
      leaf("2027-01-15", "2027-01-19", 0, 6.0, 3),
      leaf(nullptr, nullptr, 80, std::nullopt, 3),
      leaf("2027-01-01", "2027-01-02", 100, 0.0, 1),  // outside the summary; weight 0
  };
  plan[0].percent_complete = 99;  // a summary's own progress is ignored
  const Analysis a = analyse(plan, day("2027-01-14"));

  // Top summary: (10*50 + 4*100 + 6*0) / 20 = 45 planned; (10*20 + 4*100 + 0) / 20 = 30 actual.
  EXPECT_EQ(a.tasks[0].planned, 450);
  EXPECT_EQ(a.tasks[0].actual, 300);
  EXPECT_EQ(a.tasks[0].variance, -150);
  EXPECT_EQ(a.tasks[0].status, "delayed");
  // Inner summary: only C is baselined.
  EXPECT_EQ(a.tasks[3].planned, 0);
  EXPECT_EQ(a.tasks[3].actual, 0);
  // The whole plan: the weight-0 leaf adds nothing while the others weigh something.
  ASSERT_TRUE(a.overall);
  EXPECT_EQ(a.overall->planned, 450);
  EXPECT_EQ(a.overall->actual, 300);
  EXPECT_EQ(a.overall->variance, -150);
  // Delayed leaves only: A (20 against 50); the summaries are not counted.
  EXPECT_EQ(a.delayed, 1);
}

TEST(ScheduleAnalysis, WeightsAddingUpToZeroCountTheLeavesEqually) {
  std::vector<PlanTask> plan{summary(1), leaf("2027-01-01", "2027-01-10", 100, 0.0, 2),
                             leaf("2027-01-20", "2027-01-29", 0, 0.0, 2)};
  const Analysis a = analyse(plan, day("2027-01-14"));
  EXPECT_EQ(a.tasks[0].planned, 500);
  EXPECT_EQ(a.tasks[0].actual, 500);
  ASSERT_TRUE(a.overall);
  EXPECT_EQ(a.overall->planned, 500);
  const nlohmann::json j = analysis_json(plan, a);
  EXPECT_EQ(j["overall"]["planned"], 50.0);
  EXPECT_EQ(j["tasks"][0]["planned"], 50.0);
}

TEST(ScheduleAnalysis, APlanWithoutBaselinesHasNoOverallFigures) {
  std::vector<PlanTask> plan{summary(1), leaf(nullptr, nullptr, 40, std::nullopt, 2)};
  const Analysis a = analyse(plan, day("2027-01-14"));
  EXPECT_FALSE(a.overall);
  EXPECT_EQ(a.tasks[0].planned, std::nullopt);
  EXPECT_EQ(a.tasks[0].actual, 0);
  EXPECT_EQ(a.tasks[0].status, std::nullopt);
  const nlohmann::json j = analysis_json(plan, a);
  EXPECT_FALSE(j.contains("overall"));
  EXPECT_EQ(j["as_of"], "2027-01-14");
  EXPECT_TRUE(j["tasks"][0]["planned"].is_null());
  EXPECT_EQ(j["tasks"][0]["percent_complete"], 0.0);
}

TEST(ScheduleAnalysis, RoundsHalvesAwayFromZero) {
  EXPECT_EQ(tenths(12.25), 123);
  EXPECT_EQ(tenths(-12.25), -123);
  EXPECT_EQ(tenths(0.05), 1);
  EXPECT_EQ(tenths(33.3333), 333);
  EXPECT_EQ(tenths(-0.04), 0);
}

TEST(ScheduleDays, ParseFormatAndTheProjectsDay) {
  EXPECT_EQ(format_day(day("2027-03-01") - 1), "2027-02-28");
  EXPECT_EQ(format_day(day("2028-03-01") - 1), "2028-02-29");
  EXPECT_FALSE(parse_day("2027-02-29"));
  EXPECT_FALSE(parse_day("2027-1-05"));
  // 21:00 UTC on 31 December is already 1 January in Tehran (UTC+03:30).
  const std::int64_t ms = (day("2026-12-31") * 86400 + 21 * 3600) * 1000;
  EXPECT_EQ(format_day(local_day(ms)), "2027-01-01");
  EXPECT_EQ(format_day(local_day(ms - 3600 * 1000)), "2026-12-31");
}

}  // namespace
}  // namespace sv::schedule
