/*
 * Turns plan rows and a day into planned, actual and variance figures with a status per row, plus
 * totals for the whole plan. Leaves are worked out first, each from its own baseline; summaries
 * and the overall figures are then averaged straight from the leaves, so no summary depends on
 * another summary's result. Figures sit at the same index as their plan row, and analysis_json
 * pairs them that way, so it must be given the same plan that was analysed.
 */
#include "schedule/analysis.hpp"

#include <algorithm>
#include <cmath>

#include "schedule/days.hpp"

namespace sv::schedule {

namespace {

constexpr std::int64_t kThreshold = 50;  // 5 percentage points, in tenths

// Baseline facts of one row. Summaries, and rows whose baseline days are absent, unreadable or
// reversed, keep baselined false and stay out of the averages.
struct Leaf {
  bool baselined = false;
  std::int64_t start = 0, end = 0, days = 0;
  double planned = 0;  // unrounded percent
  double weight = 0;
};

Leaf leaf_of(const PlanTask& t, std::int64_t as_of) {
  Leaf l;
  if (!t.baseline_start || !t.baseline_end) return l;
  auto s = parse_day(*t.baseline_start), e = parse_day(*t.baseline_end);
  if (!s || !e || *e < *s) return l;
  l.baselined = true;
  l.start = *s;
  l.end = *e;
  // Both end days count, so a one-day activity has 1 here and the divisions by days never meet
  // zero.
  l.days = *e - *s + 1;
  // Zero before the start and the full span after the end. On the third day of a ten-day activity
  // elapsed is 3 and planned is 30.
  const std::int64_t elapsed = std::clamp<std::int64_t>(as_of - *s + 1, 0, l.days);
  l.planned = 100.0 * static_cast<double>(elapsed) / static_cast<double>(l.days);
  // Tests whether a weight is present, not its value: an explicit 0 stays 0 and does not fall back
  // to the days.
  l.weight = t.weight ? *t.weight : static_cast<double>(l.days);
  return l;
}

// Planned tenths of a leaf, exact: 1000 * elapsed / n rounded half up (never negative).
std::int64_t leaf_planned_tenths(const Leaf& l, std::int64_t as_of) {
  const std::int64_t elapsed = std::clamp<std::int64_t>(as_of - l.start + 1, 0, l.days);
  // Adding half the divisor first makes integer division round half up: 1 day of 16 is 62.5
  // tenths, and (2000 + 16) / 32 gives 63.
  return (2000 * elapsed + l.days) / (2 * l.days);
}

// The order of the tests decides. Done needs no baseline, and being past the end outranks the
// variance, so 99% on the day after the end is delayed. The limits are strict: a variance of -50
// is on_track, -51 is delayed.
std::optional<std::string> status_of(std::int64_t actual, std::optional<std::int64_t> variance, bool past_end) {
  if (actual >= 1000) return "done";
  if (!variance) return std::nullopt;
  if (*variance < -kThreshold || past_end) return "delayed";
  if (*variance > kThreshold) return "ahead";
  return "on_track";
}

// An empty planned means that no baselined leaf was found, and actual and last_end are then just
// their zero defaults.
struct Rollup {
  std::optional<std::int64_t> planned;
  std::int64_t actual = 0;
  std::int64_t last_end = 0;
};

// Weighted averages over the given leaves (indices into the plan), baselined ones only.
Rollup roll_up(const std::vector<PlanTask>& plan, const std::vector<Leaf>& leaves, const std::vector<std::size_t>& ids) {
  Rollup r;
  double sum_w = 0;
  std::size_t n = 0;
  for (auto i : ids)
    if (leaves[i].baselined) {
      sum_w += leaves[i].weight;
      ++n;
    }
  if (n == 0) return r;
  // Weights adding up to 0 would make the averages divide by zero, so each leaf then counts as 1.
  const bool equal = !(sum_w > 0);
  double planned = 0, actual = 0, total = 0;
  for (auto i : ids) {
    const Leaf& l = leaves[i];
    if (!l.baselined) continue;
    const double w = equal ? 1.0 : l.weight;
    planned += w * l.planned;
    actual += w * plan[i].percent_complete;
    total += w;
    r.last_end = std::max(r.last_end, l.end);
  }
  // Rounded once, from the unrounded leaf values: weights 1 and 3 with 100 and 0 percent planned
  // give 25, stored as 250.
  r.planned = tenths(planned / total);
  r.actual = tenths(actual / total);
  return r;
}

nlohmann::json tenths_json(std::optional<std::int64_t> v) {
  if (!v) return nullptr;
  return static_cast<double>(*v) / 10.0;
}

nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

std::int64_t tenths(double x) {
  // A hair towards the far side keeps exact halves that binary fractions miss (12.25).
  const double scaled = x * 10.0;
  // The nudge takes the sign of the value, so negative numbers round as the mirror image of
  // positive ones.
  return static_cast<std::int64_t>(std::round(scaled + std::copysign(1e-9, scaled)));
}

Analysis analyse(const std::vector<PlanTask>& plan, std::int64_t as_of) {
  Analysis a;
  a.as_of = as_of;
  a.tasks.resize(plan.size());
  std::vector<Leaf> leaves(plan.size());
  std::vector<std::size_t> all_leaves;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].is_summary) continue;
    leaves[i] = leaf_of(plan[i], as_of);
    all_leaves.push_back(i);
    TaskFigures& f = a.tasks[i];
    f.actual = tenths(plan[i].percent_complete);
    if (leaves[i].baselined) {
      f.planned = leaf_planned_tenths(leaves[i], as_of);
      f.variance = f.actual - *f.planned;
    }
    // The end is consulted only for a baselined leaf; otherwise it is the default 0, which nearly
    // every day would be past.
    f.status = status_of(f.actual, f.variance, leaves[i].baselined && as_of > leaves[i].end);
    if (f.status && *f.status == "delayed") ++a.delayed;
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (!plan[i].is_summary) continue;
    std::vector<std::size_t> beneath;
    // The rows beneath a summary are the unbroken run of deeper rows after it, so the plan must
    // come in outline order. With levels 1, 2, 3, 2, 1 the first row covers the next three.
    for (std::size_t j = i + 1; j < plan.size() && plan[j].outline_level > plan[i].outline_level; ++j)
      if (!plan[j].is_summary) beneath.push_back(j);
    const Rollup r = roll_up(plan, leaves, beneath);
    TaskFigures& f = a.tasks[i];
    f.planned = r.planned;
    f.actual = r.actual;
    if (r.planned) f.variance = r.actual - *r.planned;
    // Without baselined leaves a summary has no status at all. Otherwise it is past its end only
    // after the latest end among them.
    f.status = r.planned ? status_of(f.actual, f.variance, as_of > r.last_end) : std::nullopt;
  }
  const Rollup total = roll_up(plan, leaves, all_leaves);
  if (total.planned) a.overall = Overall{*total.planned, total.actual, total.actual - *total.planned};
  return a;
}

// Ids go out as text, so a client that reads numbers as doubles cannot lose digits. Absent values
// are written as null, keeping every key present in each task.
nlohmann::json analysis_json(const std::vector<PlanTask>& plan, const Analysis& a) {
  nlohmann::json tasks = nlohmann::json::array();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlanTask& t = plan[i];
    const TaskFigures& f = a.tasks[i];
    tasks.push_back({{"id", std::to_string(t.id)},
                     {"wbs", t.wbs.empty() ? nlohmann::json(nullptr) : nlohmann::json(t.wbs)},
                     {"name", t.name},
                     {"outline_level", t.outline_level},
                     {"is_summary", t.is_summary},
                     {"is_critical", t.is_critical},
                     {"baseline_start", opt(t.baseline_start)},
                     {"baseline_end", opt(t.baseline_end)},
                     {"weight", t.weight ? nlohmann::json(*t.weight) : nlohmann::json(nullptr)},
                     {"planned", tenths_json(f.planned)},
                     {"percent_complete", static_cast<double>(f.actual) / 10.0},
                     {"variance", tenths_json(f.variance)},
                     {"status", opt(f.status)},
                     {"actual_start", opt(t.actual_start)},
                     {"actual_finish", opt(t.actual_finish)}});
  }
  nlohmann::json out{{"as_of", format_day(a.as_of)}, {"counts", {{"delayed", a.delayed}}}, {"tasks", std::move(tasks)}};
  if (a.overall)
    out["overall"] = {{"planned", a.overall->planned / 10.0},
                      {"actual", a.overall->actual / 10.0},
                      {"variance", a.overall->variance / 10.0}};
  return out;
}

}  // namespace sv::schedule
