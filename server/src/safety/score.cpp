/*
 * Computes worker safety scores. Two tables drive the rules: kRates ties JSON keys to SafetyConfig
 * fields for reading and writing the rates, and kTypes ties event types to the rate and sign that
 * give their points. Points are set once through event_points when an event is recorded; scorecard
 * later sums the stored points per worker, clamps and ranks them without touching the database.
 * load_config and project_scorecard are the parts that do read it.
 */
#include "safety/score.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "sitelog/persian_text.hpp"
#include "store/database.hpp"

namespace sv::safety {

using nlohmann::json;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Rate {
  const char* key;
  std::int64_t SafetyConfig::*field;
};

// A rate listed here is both written by to_json and checked and read by apply_rates. The keys are
// also the ones in the saved rates_json, so renaming one makes load_config fall back to that
// rate's default.
constexpr Rate kRates[] = {
    {"base_score", &SafetyConfig::base_score},
    {"max_score", &SafetyConfig::max_score},
    {"min_bonus_score", &SafetyConfig::min_bonus_score},
    {"penalty_l1", &SafetyConfig::penalty_l1},
    {"penalty_l2", &SafetyConfig::penalty_l2},
    {"penalty_l3", &SafetyConfig::penalty_l3},
    {"penalty_l4", &SafetyConfig::penalty_l4},
    {"reward_near_miss", &SafetyConfig::reward_near_miss},
    {"reward_unsafe_fix", &SafetyConfig::reward_unsafe_fix},
    {"reward_suggestion", &SafetyConfig::reward_suggestion},
    {"reward_emergency", &SafetyConfig::reward_emergency},
    {"reward_team_score", &SafetyConfig::reward_team_score},
    {"bonus_base_amount", &SafetyConfig::bonus_base_amount},
};

// Rates are stored as numbers of 0 or more, so the sign decides whether an event costs or earns
// points.
struct TypeRule {
  std::string_view code;
  std::int64_t SafetyConfig::*rate;  // null for custom
  int sign;
};

// scorecard matches the "violation_" prefix and the l3 and l4 codes as text, so a change of these
// codes must be made there too.
constexpr TypeRule kTypes[] = {
    {"violation_l1", &SafetyConfig::penalty_l1, -1},
    {"violation_l2", &SafetyConfig::penalty_l2, -1},
    {"violation_l3", &SafetyConfig::penalty_l3, -1},
    {"violation_l4", &SafetyConfig::penalty_l4, -1},
    {"near_miss", &SafetyConfig::reward_near_miss, 1},
    {"unsafe_fix", &SafetyConfig::reward_unsafe_fix, 1},
    {"suggestion", &SafetyConfig::reward_suggestion, 1},
    {"emergency", &SafetyConfig::reward_emergency, 1},
    {"team_score", &SafetyConfig::reward_team_score, 1},
    {"custom", nullptr, 0},
};

// Brings a 128-bit sum back into 64 bits. The lower limit is -kMax, not the type's minimum, so the
// result can be negated without overflow.
std::int64_t saturate(__int128 v) {
  if (v > kMax) return kMax;
  if (v < -kMax) return -kMax;
  return static_cast<std::int64_t>(v);
}

}  // namespace

json to_json(const SafetyConfig& c) {
  json j = json::object();
  for (const auto& r : kRates) j[r.key] = c.*(r.field);
  j["zero_bonus_on_l3"] = c.zero_bonus_on_l3;
  return j;
}

std::optional<std::string> apply_rates(const json& body, SafetyConfig& out) {
  if (!body.is_object()) return std::string("بدنهٔ درخواست باید یک شیء JSON باشد");
  // Changes go to a copy, assigned to out only after the last check, so a body with one bad rate
  // changes nothing. Unknown keys are ignored.
  SafetyConfig c = out;
  for (const auto& r : kRates) {
    auto it = body.find(r.key);
    if (it == body.end()) continue;
    // The unsigned test must come first: is_number_integer is true for unsigned values too, and
    // reading one above kMax as signed would wrap. Floats, even 5.0, and null are refused.
    const bool whole = it->is_number_unsigned() ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                       : it->is_number_integer() ? it->get<std::int64_t>() >= 0
                                                 : false;
    if (!whole) return std::string("هر نرخ باید عددی صحیح از ۰ به بالا باشد");
    c.*(r.field) = it->get<std::int64_t>();
  }
  if (auto it = body.find("zero_bonus_on_l3"); it != body.end()) {
    if (!it->is_boolean()) return std::string("«حذف کامل پاداش» باید درست یا نادرست باشد");
    c.zero_bonus_on_l3 = it->get<bool>();
  }
  if (c.base_score < 1) return std::string("«امتیاز پایهٔ ماه» باید دست‌کم ۱ باشد");
  out = c;
  return std::nullopt;
}

bool is_event_type(std::string_view type) {
  return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const TypeRule& t) { return t.code == type; });
}

std::optional<std::int64_t> event_points(std::string_view type, const SafetyConfig& c,
                                         std::optional<std::int64_t> typed) {
  for (const auto& t : kTypes) {
    if (t.code != type) continue;
    // A custom event brings its own sign with the typed number.
    if (!t.rate) return typed;
    return t.sign * (c.*(t.rate));
  }
  // An unknown type also gives no value.
  return std::nullopt;
}

std::vector<ScoreRow> scorecard(const std::vector<ScoredEvent>& events, const SafetyConfig& c, std::string_view from,
                                std::string_view to) {
  // Sums are 128 bits wide, so adding up many large 64-bit points does not overflow.
  struct Acc {
    ScoreRow row;
    __int128 positive = 0, negative = 0;
    std::string latest_day;
    std::int64_t latest_at = std::numeric_limits<std::int64_t>::min();
  };
  std::map<std::string, Acc> workers;
  for (const auto& e : events) {
    if (e.day < from || e.day >= to) continue;
    // A worker is their code, else their name as typed on any keyboard.
    const std::string key =
        !e.worker_code.empty() ? "c:" + e.worker_code : "n:" + sitelog::normalize_persian(e.worker_name);
    Acc& a = workers[key];
    // The identity shown is the one of the worker's latest event.
    if (std::tie(e.day, e.created_at) >= std::tie(a.latest_day, a.latest_at)) {
      a.latest_day = e.day;
      a.latest_at = e.created_at;
      a.row.worker_name = e.worker_name;
      a.row.worker_code = e.worker_code;
      a.row.team = e.team;
    }
    if (e.points > 0) a.positive += e.points;
    // Subtracting a negative number grows the total: -10 adds 10 to the points lost.
    if (e.points < 0) a.negative -= static_cast<__int128>(e.points);
    const bool violation = e.event_type.rfind("violation_", 0) == 0;
    // A custom event that costs points counts as a violation, but not as level 3 or above.
    a.row.has_violation = a.row.has_violation || violation || (e.event_type == "custom" && e.points < 0);
    a.row.has_l3plus = a.row.has_l3plus || e.event_type == "violation_l3" || e.event_type == "violation_l4";
  }

  std::vector<ScoreRow> rows;
  rows.reserve(workers.size());
  for (auto& [key, a] : workers) {
    ScoreRow r = std::move(a.row);
    r.positive = saturate(a.positive);
    r.negative = saturate(a.negative);
    const __int128 raw = static_cast<__int128>(c.base_score) + a.positive - a.negative;
    // With base 100 and maximum 120, 35 points earned give 135, cut to 120; 30 lost give 70, which
    // still meets a minimum of 70. The clamp needs max_score to be 0 or more, which apply_rates
    // ensures.
    r.final_score = static_cast<std::int64_t>(std::clamp<__int128>(raw, 0, c.max_score));
    r.eligible = r.final_score >= c.min_bonus_score && !(c.zero_bonus_on_l3 && r.has_l3plus);
    // Keeps the divisions below defined even for a config that did not pass through apply_rates.
    const std::int64_t base = std::max<std::int64_t>(c.base_score, 1);
    // Rounded to two decimals: 85 over a base of 90 gives 0.94.
    r.multiplier = std::round(static_cast<double>(r.final_score) / static_cast<double>(base) * 100.0) / 100.0;
    if (r.eligible && c.bonus_base_amount > 0) {
      // final × amount ÷ base to the nearest rial, halves up, without overflow
      const __int128 product = static_cast<__int128>(r.final_score) * c.bonus_base_amount;
      __int128 amount = product / base;
      // With amount 1000 and base 90, a score of 85 gives 944 remainder 40, which stays 944; a
      // score of 87 gives 966 remainder 60, which becomes 967.
      if ((product % base) * 2 >= base) ++amount;
      if (amount > 0) r.bonus_amount = saturate(amount);
    }
    rows.push_back(std::move(r));
  }
  // Equal scores, common at the upper limit, are ranked by fewer points lost, then by name;
  // workers still equal keep the map's key order, so the ranking is repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const ScoreRow& a, const ScoreRow& b) {
    if (a.final_score != b.final_score) return a.final_score > b.final_score;
    if (a.negative != b.negative) return a.negative < b.negative;
    return a.worker_name < b.worker_name;
  });
  return rows;
}

json to_json(const ScoreRow& r) {
  json j = {{"worker_name", r.worker_name},
            {"worker_code", r.worker_code},
            {"team", r.team},
            {"positive", r.positive},
            {"negative", r.negative},
            {"final_score", r.final_score},
            {"eligible", r.eligible},
            {"multiplier", r.multiplier},
            {"has_violation", r.has_violation},
            {"has_l3plus", r.has_l3plus}};
  // The key is left out, not sent as null, when the worker is not eligible or the amount is 0.
  if (r.bonus_amount) j["bonus_amount"] = *r.bonus_amount;
  return j;
}

SafetyConfig load_config(store::Database& db, std::int64_t project_id) {
  SafetyConfig c;
  auto row = db.query_one("SELECT rates_json FROM safety_configs WHERE project_id = ?", {project_id});
  // Parsing without exceptions turns unreadable text into a value that is not an object;
  // apply_rates refuses it and the defaults stay. Rates absent from the saved text keep their
  // defaults as well.
  if (row) apply_rates(json::parse(row->text("rates_json"), nullptr, false), c);
  return c;
}

// Uses the points as stored with each event; config supplies only the base, limits and bonus
// rules. The query narrows the days first, and scorecard applies the same range again.
std::vector<ScoreRow> project_scorecard(store::Database& db, std::int64_t project_id, const SafetyConfig& config,
                                        std::string_view from, std::string_view to) {
  std::vector<ScoredEvent> events;
  for (const auto& r : db.query("SELECT worker_name, worker_code, team, event_type, points, event_day, created_at "
                                "FROM safety_events WHERE project_id = ? AND event_day >= ? AND event_day < ?",
                                {project_id, std::string(from), std::string(to)}))
    events.push_back({r.text("worker_name"), r.text("worker_code"), r.text("team"), r.text("event_type"),
                      r.integer("points"), r.text("event_day"), r.integer("created_at")});
  return scorecard(events, config, from, to);
}

}  // namespace sv::safety
