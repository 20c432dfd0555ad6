#include <gtest/gtest.h>

#include <optional>

#include "contracts/figures.hpp"

namespace sv::contracts {
namespace {

TEST(ContractFigures, PercentOfRoundsHalfUpToTheRial) {
  struct Case {
    std::int64_t x, p, want;
  };
  const Case cases[] = {
      {5, 1000, 1},          // 0.5 rial up
      {14, 1000, 1},         // 1.4
      {15, 1000, 2},         // 1.5
      {1, 5000, 1},          // half of a rial
      {3, 3333, 1},          // 0.9999
      {0, 10000, 0},
      {1'000'000'000'000'000, 10000, 1'000'000'000'000'000},  // the product needs more than 64 bits
      {999'999'999'999'999, 9999, 999'899'999'999'999},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_of(c.x, c.p), c.want) << c.x << " x " << c.p;
}

TEST(ContractFigures, StatementsOneAfterAnother) {
  // 10% retention, an advance of 1,000,000 recovered at 25% of the work.
  const Terms terms{1000, 1'000'000, 2500};
  struct Case {
    const char* what;
    std::int64_t cumulative, other;
    Figures want;
  };
  const Case cases[] = {
      {"the first", 3'000'000, 100'000, {3'000'000, 3'000'000, 300'000, 750'000, 100'000, 1'850'000, 0, 1'850'000}},
      // 25% of 6,000,000 is 1,500,000: the recovery stops at the advance; deductions add up.
      {"recovery capped", 6'000'000, 50'000,
       {6'000'000, 3'000'000, 600'000, 1'000'000, 150'000, 4'250'000, 1'850'000, 2'400'000}},
      // Less work than before: a negative period and a negative payable.
      {"a negative period", 5'000'000, 0,
       {5'000'000, -1'000'000, 500'000, 1'000'000, 150'000, 3'350'000, 4'250'000, -900'000}},
  };
  std::optional<Figures> previous;
  for (const auto& c : cases) {
    const Figures f = statement_figures(c.cumulative, c.other, previous, terms);
    EXPECT_EQ(f.gross_cumulative, c.want.gross_cumulative) << c.what;
    EXPECT_EQ(f.this_gross, c.want.this_gross) << c.what;
    EXPECT_EQ(f.retention_cumulative, c.want.retention_cumulative) << c.what;
    EXPECT_EQ(f.advance_recovered_cumulative, c.want.advance_recovered_cumulative) << c.what;
    EXPECT_EQ(f.other_deductions_cumulative, c.want.other_deductions_cumulative) << c.what;
    EXPECT_EQ(f.net_cumulative, c.want.net_cumulative) << c.what;
    EXPECT_EQ(f.previous_net_cumulative, c.want.previous_net_cumulative) << c.what;
    EXPECT_EQ(f.this_payable, c.want.this_payable) << c.what;
    previous = f;
  }
}

TEST(ContractFigures, ProgressInTenthsOfAPercent) {
  EXPECT_EQ(progress_tenths(1, 3), 333);
  EXPECT_EQ(progress_tenths(2, 3), 667);
  EXPECT_EQ(progress_tenths(1, 2000), 1);  // 0.05% is a half tenth, up
  EXPECT_EQ(progress_tenths(5, 0), 0);
  EXPECT_EQ(progress_tenths(1'000'000'000'000'000, 1'000'000'000'000'000), 1000);
  EXPECT_EQ(progress_tenths(1'500'000'000'000'000, 1'000'000'000'000'000), 1500);  // more than contracted
}

}  // namespace
}  // namespace sv::contracts
