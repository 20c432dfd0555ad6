#pragma once
// Payment-statement arithmetic, in whole rials with no floating point. Percentages are
// kept in hundredths of a percent (10.25% is 1025).
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace sv::contracts {

inline constexpr std::int64_t kMaxAmount = 1'000'000'000'000'000;  // 10^15 rials

// x * p / 100% rounded half up to the rial; x >= 0, p in hundredths (0..10000).
std::int64_t percent_of(std::int64_t x, std::int64_t p_hundredths);

struct Terms {
  std::int64_t retention_bp = 0;
  std::int64_t advance_amount = 0;
  std::int64_t advance_recovery_bp = 0;
};

struct Figures {
  std::int64_t gross_cumulative = 0;
  std::int64_t this_gross = 0;
  std::int64_t retention_cumulative = 0;
  std::int64_t advance_recovered_cumulative = 0;
  std::int64_t other_deductions_cumulative = 0;
  std::int64_t net_cumulative = 0;
  std::int64_t previous_net_cumulative = 0;
  std::int64_t this_payable = 0;
};

// The figures of a statement entered with these amounts, after the previous approved
// statement's figures (none: zeros), under the terms.
Figures statement_figures(std::int64_t cumulative_amount, std::int64_t other_deductions,
                          const std::optional<Figures>& previous, const Terms& terms);

// A contract's progress: certified / amount * 100 in tenths of a percent, half up (0 when
// the amount is 0).
std::int64_t progress_tenths(std::int64_t certified, std::int64_t amount);

nlohmann::json figures_json(const Figures& f);
Figures figures_from_json(const nlohmann::json& j);
nlohmann::json terms_json(const Terms& t);

}  // namespace sv::contracts
