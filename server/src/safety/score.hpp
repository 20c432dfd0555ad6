#pragma once
// The worker safety score: the project's rates, the points an event takes when it is
// recorded, and the monthly scorecard. All the rules are here, free of storage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::safety {

struct SafetyConfig {
  std::int64_t base_score = 100;
  std::int64_t max_score = 120;
  std::int64_t min_bonus_score = 70;
  std::int64_t penalty_l1 = 5;
  std::int64_t penalty_l2 = 10;
  std::int64_t penalty_l3 = 20;
  std::int64_t penalty_l4 = 40;
  std::int64_t reward_near_miss = 5;
  std::int64_t reward_unsafe_fix = 5;
  std::int64_t reward_suggestion = 10;
  std::int64_t reward_emergency = 10;
  std::int64_t reward_team_score = 5;
  std::int64_t bonus_base_amount = 0;  // rials; 0: the scorecard shows the multiplier alone
  bool zero_bonus_on_l3 = true;
};

nlohmann::json to_json(const SafetyConfig& c);
// The rates of body laid over current: each field given must be a whole number of 0 or
// more (base_score at least 1, as the bonus divides by it), the switch a boolean. Answers
// the Persian refusal, leaving out unchanged.
std::optional<std::string> apply_rates(const nlohmann::json& body, SafetyConfig& out);

// The event types, in the order of the page's choice.
bool is_event_type(std::string_view type);
// The points an event of type takes under c: minus a penalty, plus a reward, or for custom
// the typed number. None for custom without one.
std::optional<std::int64_t> event_points(std::string_view type, const SafetyConfig& c,
                                         std::optional<std::int64_t> typed);

struct ScoredEvent {
  std::string worker_name;
  std::string worker_code;
  std::string team;
  std::string event_type;
  std::int64_t points = 0;
  std::string day;  // the event's day: occurred_on, else the local day recorded
  std::int64_t created_at = 0;
};

struct ScoreRow {
  std::string worker_name, worker_code, team;
  std::int64_t positive = 0;
  std::int64_t negative = 0;  // points lost, as a positive number
  std::int64_t final_score = 0;
  bool eligible = false;
  std::optional<std::int64_t> bonus_amount;
  double multiplier = 0;
  bool has_violation = false;
  bool has_l3plus = false;
};

// The scorecard of the events whose day lies in [from, to), one row per worker (by code,
// else by the normalised name), ranked.
std::vector<ScoreRow> scorecard(const std::vector<ScoredEvent>& events, const SafetyConfig& c, std::string_view from,
                                std::string_view to);
nlohmann::json to_json(const ScoreRow& r);

}  // namespace sv::safety

namespace sv::store {
class Database;
}

namespace sv::safety {

// The project's rates: saved ones, else the defaults above.
SafetyConfig load_config(store::Database& db, std::int64_t project_id);
// The project's scorecard of [from, to) (ISO days), as the page and the dashboard read it.
std::vector<ScoreRow> project_scorecard(store::Database& db, std::int64_t project_id, const SafetyConfig& config,
                                        std::string_view from, std::string_view to);

}  // namespace sv::safety
