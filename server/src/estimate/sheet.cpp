/*
 * Turns stored take-off inputs into quantities, rial costs, sheet totals and a purchase list.
 * compute_line prices one element, sum_sheet adds line totals and applies the factors, and
 * materials turns the line results into packs to buy. The functions share no state, and failures
 * travel in the result's error field instead of as exceptions.
 */
#include "estimate/sheet.hpp"

#include <cmath>

#include <fmt/format.h>

namespace sv::estimate {

namespace {
constexpr const char* kNegative = "ابعاد و تعدادها نمی‌توانند منفی باشند";
constexpr const char* kUnknown = "این المان در فهرست المان‌ها نیست";
constexpr const char* kTooLarge = "مقدار یا هزینهٔ این المان از حد مجاز بیشتر است";
constexpr const char* kSheetTooLarge = "جمع برگه از حد مجاز بیشتر است";
}  // namespace

std::optional<std::int64_t> round_rials(double amount) {
  if (!std::isfinite(amount) || amount < 0) return std::nullopt;
  const double r = std::floor(amount + 0.5);
  // Checked after rounding but before the cast, because converting a double outside the int64
  // range is undefined.
  if (r > static_cast<double>(kMaxRials)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

LineResult compute_line(const Element* element, const Values& stored, const Values& assumptions,
                        const Prices& prices) {
  LineResult out;
  if (!element) {
    out.error = kUnknown;
    return out;
  }
  Values in;
  for (const auto& i : element->inputs) {
    // The loop walks the element's own inputs, so a stored key the element does not list is
    // ignored.
    auto it = stored.find(i.key);
    const double v = it == stored.end() ? i.def : it->second;
    if (!std::isfinite(v) || v < 0) {
      out.error = kNegative;
      return out;
    }
    in[std::string(i.key)] = v;
  }
  out.quantities = element->quantities(in, assumptions);
  std::int64_t total = 0;
  for (const auto& q : out.quantities) {
    if (!std::isfinite(q.value) || q.value < 0 || q.value > static_cast<double>(kMaxRials)) {
      out.error = kTooLarge;
      break;
    }
    auto p = prices.find(q.price_key);
    // A quantity without a price stays in the line and adds no cost; it is not an error.
    if (p == prices.end()) continue;
    auto amount = round_rials(q.value * static_cast<double>(p->second));
    // The limit is tested by subtraction so the sum itself cannot overflow; round_rials has
    // already kept *amount within kMaxRials.
    if (!amount || total > kMaxRials - *amount) {
      out.error = kTooLarge;
      break;
    }
    total += *amount;
    out.costs.push_back({std::string(q.price_key), *amount});
  }
  if (out.error) {
    // The loop may have stopped halfway, so costs already pushed are dropped rather than shown as
    // a partial line.
    out.costs.clear();
    out.total = 0;
    // Quantities that are not finite cannot be sent; the line shows none.
    for (const auto& q : out.quantities)
      if (!std::isfinite(q.value)) {
        out.quantities.clear();
        break;
      }
    return out;
  }
  out.total = total;
  return out;
}

SheetSums sum_sheet(const std::vector<std::int64_t>& line_totals, const Values& factors) {
  SheetSums s;
  std::int64_t sub = 0;
  for (std::int64_t t : line_totals) {
    if (__builtin_add_overflow(sub, t, &sub) || sub > kMaxRials) {
      s.error = kSheetTooLarge;
      return s;
    }
  }
  s.subtotal = sub;
  // Starting from 1 means a sheet without factors has its subtotal as its total.
  double m = 1;
  for (const auto& [key, v] : factors) m *= v;
  if (!std::isfinite(m)) {
    s.error = kSheetTooLarge;
    return s;
  }
  s.multiplier = m;
  // A subtotal of 1001 with a multiplier of 1.5 gives 1501.5, stored as 1502.
  s.total = round_rials(static_cast<double>(sub) * m);
  if (!s.total) s.error = kSheetTooLarge;
  return s;
}

std::vector<MaterialRow> materials(const std::vector<LineResult>& lines) {
  std::map<std::string, double, std::less<>> sums;
  for (const auto& l : lines) {
    // A failed line can still carry finite quantities, so the error decides here, not an empty
    // list.
    if (l.error) continue;
    for (const auto& q : l.quantities) sums[std::string(q.price_key)] += q.value;
  }
  std::vector<MaterialRow> rows;
  for (const auto& r : pack_rules()) {
    auto it = sums.find(r.price_key);
    if (it == sums.end() || !(it->second > 0)) continue;
    // For 1000 units, waste 0.05 and packs of 50, this is 1050 and the row says 21 packs.
    const double with_waste = it->second * (1 + r.waste);
    // A hair below a whole pack is that pack, not one more.
    const double packs = std::ceil(with_waste / r.pack_size - 1e-9);
    std::string buy = fmt::format("{} {} (با {}٪ پرت)", static_cast<long long>(packs), r.pack_label,
                                  static_cast<long long>(std::lround(r.waste * 100)));
    // The row's quantity is the sum before waste; only the purchase text includes it.
    rows.push_back({std::string(r.name), it->second, std::string(r.unit), std::move(buy)});
  }
  return rows;
}

}  // namespace sv::estimate
