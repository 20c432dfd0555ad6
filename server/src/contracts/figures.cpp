/*
 * Computes the money figures of a payment statement in integers and converts figures and terms to
 * and from JSON. statement_figures works on running totals: it derives the cumulative deductions
 * and net from the cumulative gross, then subtracts the previous statement's totals to get what is
 * due now. Its result is the next statement's previous input, so an error in one carries into
 * those after it.
 */
#include "contracts/figures.hpp"

#include <algorithm>

namespace sv::contracts {

std::int64_t percent_of(std::int64_t x, std::int64_t p) {
  // 10^15 * 10^4 does not fit 64 bits.
  const __int128 product = static_cast<__int128>(x) * p;
  // Adding half the divisor rounds half up: 10% of 12345 is (12345 * 1000 + 5000) / 10000 = 1235.
  return static_cast<std::int64_t>((product + 5000) / 10000);
}

Figures statement_figures(std::int64_t cumulative_amount, std::int64_t other_deductions,
                          const std::optional<Figures>& previous, const Terms& terms) {
  const Figures prev = previous.value_or(Figures{});
  Figures f;
  f.gross_cumulative = cumulative_amount;
  f.this_gross = f.gross_cumulative - prev.gross_cumulative;
  f.retention_cumulative = percent_of(f.gross_cumulative, terms.retention_bp);
  // Recovery stops at the advance itself: with an advance of 500 and a 10% rate, a gross of 8000
  // would give 800 but yields 500.
  f.advance_recovered_cumulative =
      std::min(terms.advance_amount, percent_of(f.gross_cumulative, terms.advance_recovery_bp));
  // The one input that is per statement, not cumulative, so it is added to the earlier total.
  f.other_deductions_cumulative = prev.other_deductions_cumulative + other_deductions;
  f.net_cumulative =
      f.gross_cumulative - f.retention_cumulative - f.advance_recovered_cumulative - f.other_deductions_cumulative;
  f.previous_net_cumulative = prev.net_cumulative;
  // Negative when the cumulative net has dropped below the previous one.
  f.this_payable = f.net_cumulative - f.previous_net_cumulative;
  return f;
}

std::int64_t progress_tenths(std::int64_t certified, std::int64_t amount) {
  if (amount <= 0) return 0;
  // Half up without fractions: 1 of 3 gives (2000 + 3) / 6 = 333, that is 33.3%. The wide type
  // keeps the multiplication from overflowing.
  const __int128 scaled = static_cast<__int128>(certified) * 2000 + amount;
  return static_cast<std::int64_t>(scaled / (2 * static_cast<__int128>(amount)));
}

nlohmann::json figures_json(const Figures& f) {
  return {{"gross_cumulative", f.gross_cumulative},
          {"this_gross", f.this_gross},
          {"retention_cumulative", f.retention_cumulative},
          {"advance_recovered_cumulative", f.advance_recovered_cumulative},
          {"other_deductions_cumulative", f.other_deductions_cumulative},
          {"net_cumulative", f.net_cumulative},
          {"previous_net_cumulative", f.previous_net_cumulative},
          {"this_payable", f.this_payable}};
}

Figures figures_from_json(const nlohmann::json& j) {
  Figures f;
  // at() throws on a missing key, so the names here must match those written by figures_json.
  f.gross_cumulative = j.at("gross_cumulative").get<std::int64_t>();
  f.this_gross = j.at("this_gross").get<std::int64_t>();
  f.retention_cumulative = j.at("retention_cumulative").get<std::int64_t>();
  f.advance_recovered_cumulative = j.at("advance_recovered_cumulative").get<std::int64_t>();
  f.other_deductions_cumulative = j.at("other_deductions_cumulative").get<std::int64_t>();
  f.net_cumulative = j.at("net_cumulative").get<std::int64_t>();
  f.previous_net_cumulative = j.at("previous_net_cumulative").get<std::int64_t>();
  f.this_payable = j.at("this_payable").get<std::int64_t>();
  return f;
}

nlohmann::json terms_json(const Terms& t) {
  return {{"retention_pct", static_cast<double>(t.retention_bp) / 100.0},
          {"advance_amount", t.advance_amount},
          {"advance_recovery_pct", static_cast<double>(t.advance_recovery_bp) / 100.0}};
}

}  // namespace sv::contracts
