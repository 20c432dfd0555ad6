#pragma once
// The arithmetic of a take-off sheet, in one place: a cost is quantity × unit price
// rounded half up to the rial; a line's total the sum of its costs; the subtotal the sum
// of the lines; the multiplier the product of the factors; the total the subtotal times
// the multiplier, rounded half up. No figure passes 10¹⁵ rials.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "estimate/catalog.hpp"

namespace sv::estimate {

inline constexpr std::int64_t kMaxRials = 1'000'000'000'000'000;

using Prices = std::map<std::string, std::int64_t, std::less<>>;

struct Cost {
  std::string price_key;
  std::int64_t amount;
};

struct LineResult {
  std::vector<Quantity> quantities;
  std::vector<Cost> costs;
  std::int64_t total = 0;
  std::optional<std::string> error;  // Persian; total is then 0
};

struct SheetSums {
  std::optional<std::int64_t> subtotal;  // none when a sum would pass the limit
  std::optional<double> multiplier;      // none when not finite
  std::optional<std::int64_t> total;
  std::optional<std::string> error;
};

struct MaterialRow {
  std::string name;
  double qty;
  std::string unit;
  std::string buy;
};

// Rounds a finite, non-negative amount half up; none beyond kMaxRials.
std::optional<std::int64_t> round_rials(double amount);

// One line: the element's inputs are the stored ones over the defaults.
LineResult compute_line(const Element* element, const Values& stored, const Values& assumptions,
                        const Prices& prices);

SheetSums sum_sheet(const std::vector<std::int64_t>& line_totals, const Values& factors);

// The purchase list of the lines that computed: quantities summed by material, waste and
// packs applied, in the order of the purchase rules.
std::vector<MaterialRow> materials(const std::vector<LineResult>& lines);

}  // namespace sv::estimate
