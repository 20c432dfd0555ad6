#pragma once
// The analysed plan: planned against actual progress of every activity as of a day, with
// roll-ups to summaries and the whole plan. A pure function of the rows and the day, so
// the schedule page and the dashboard read the same figures.
//
// Rules:
// - A leaf with baseline days S <= E spans n = E - S + 1 calendar days; as of day D it is
//   planned at 100 * clamp(D - S + 1, 0, n) / n percent. Without a baseline: none.
// - variance = actual - planned (the planned figure as shown, so the columns add up).
// - status: done at 100; a leaf without a baseline has no other status; delayed when the
//   variance is below -5 or D is after E; ahead above +5; otherwise on_track.
// - weight = the row's weight, else n. A summary's planned and actual, and the overall
//   figures, are weighted averages over the baselined leaves beneath; when their weights add
//   up to 0 the leaves count equally. A summary's own progress in the file is ignored.
// - Figures carry one decimal, rounded half away from zero from the unrounded values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::schedule {

struct PlanTask {
  std::int64_t id = 0;
  std::string wbs;
  std::string name;
  std::int64_t outline_level = 1;
  bool is_summary = false;
  bool is_critical = false;
  std::optional<std::string> baseline_start, baseline_end;  // ISO days
  std::optional<double> weight;
  double percent_complete = 0;
  std::optional<std::string> actual_start, actual_finish;
};

// Percentages in tenths of a percent (123 is 12.3%).
struct TaskFigures {
  std::optional<std::int64_t> planned;
  std::int64_t actual = 0;
  std::optional<std::int64_t> variance;
  std::optional<std::string> status;  // delayed, on_track, ahead, done
};

struct Overall {
  std::int64_t planned = 0, actual = 0, variance = 0;
};

struct Analysis {
  std::int64_t as_of = 0;  // day number
  std::optional<Overall> overall;
  std::int64_t delayed = 0;  // leaves
  std::vector<TaskFigures> tasks;  // by index of the plan
};

Analysis analyse(const std::vector<PlanTask>& plan, std::int64_t as_of_day);

// The answer of the analysis endpoint.
nlohmann::json analysis_json(const std::vector<PlanTask>& plan, const Analysis& a);

// x rounded to tenths, half away from zero.
std::int64_t tenths(double x);

}  // namespace sv::schedule
