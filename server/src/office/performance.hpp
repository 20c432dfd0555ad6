#pragma once
// The performance scorecard: each member's month as a weighted mean of ratios of the
// records tied to that user, beside raw counts. The rules are pure (score_row); the rest
// reads the month's records.
//
// A component is counted when its weight is above 0 and the user had something of it;
// score = sum(weight * value) / sum(weight) over counted components, one decimal. With
// none counted the score is null (no_data); with fewer counted items than min_events it is
// null (too_few).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::store {
class Database;
}

namespace sv::office {

struct ComponentSpec {
  const char* key;
  const char* title;
  const char* weight_field;
  std::int64_t default_weight;
};

// The components in their order.
const std::vector<ComponentSpec>& performance_components();

struct PerformanceConfig {
  std::vector<std::int64_t> weights;  // by component
  std::int64_t min_events = 3;
};

PerformanceConfig default_performance_config();
nlohmann::json to_json(const PerformanceConfig& c);
// The fields of body laid over c; the Persian refusal for an unknown field or a value
// that is no whole number from 0 to 100.
std::optional<std::string> apply_performance_config(const nlohmann::json& body, PerformanceConfig& c);

// One component's tally for a user: count items, of which hits met it.
struct Tally {
  std::int64_t count = 0, hits = 0;
};

struct ScoreResult {
  std::optional<double> score;
  std::string reason;  // no_data, too_few or empty
  nlohmann::json breakdown;
};

ScoreResult score_row(const std::vector<Tally>& tallies, const PerformanceConfig& c);

PerformanceConfig load_performance_config(store::Database& db, std::int64_t project_id);

void register_performance_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::office
