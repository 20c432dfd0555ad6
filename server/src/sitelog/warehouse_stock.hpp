#pragma once
// The register's figures. Crediting: a movement whose item_id names a live item of the
// project counts for it; any other is credited by its name (normalize_persian): one live
// item of that name takes it, several take none and carry `ambiguous`, none leave it to
// an `unregistered` row of that name. Units: an item's stock is in its own unit, else in
// the unit of its first credited movement that has one; a movement without a unit is in
// it, one in another unit is kept apart under `other_units`. stock = in - out, negative
// when more left than came (an offline exit recorded before its entry is kept).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/database.hpp"
#include "sync/store.hpp"

namespace sv::sitelog {

// Brings the movement figures up to the project's latest synced write.
void catch_up_movements(store::Database& db, std::int64_t project_id);

struct OtherUnit {
  std::string unit;
  double in = 0, out = 0;
};

struct StockFigures {
  std::string unit;  // the stock's unit, "" when none is known
  std::string unit_key;
  double total_in = 0, total_out = 0;
  std::optional<std::string> first_in_on;
  std::vector<OtherUnit> other_units;
  double stock() const { return total_in - total_out; }
};

class StockBook {
 public:
  // Reads the project's live items and movement groups (after catching them up).
  StockBook(store::Database& db, std::int64_t project_id);

  const std::vector<sync::Record>& items() const { return items_; }
  const StockFigures& figures(std::size_t item) const { return figures_[item]; }
  bool ambiguous(std::size_t item) const { return ambiguous_[item]; }
  std::optional<double> min_stock(std::size_t item) const;
  bool alert(std::size_t item) const;

  // The item a record of item_id and item_name stands for, by the crediting rule.
  std::optional<std::size_t> resolve(const std::string& item_id, const std::string& item_name) const;
  // The item's stock from its movements up to and including day, in its stock's unit.
  double stock_as_of(std::size_t item, const std::string& day) const;

  // The register answer: {items: [...], unregistered: [...]}.
  nlohmann::json register_json() const;
  std::size_t unregistered_count() const { return unregistered_.size(); }

 private:
  struct Unregistered {
    std::string name;
    StockFigures figures;
  };

  store::Database& db_;
  std::int64_t project_id_;
  std::vector<sync::Record> items_;
  std::vector<std::string> name_keys_;
  std::map<std::string, std::size_t> by_id_;
  std::map<std::string, std::vector<std::size_t>> by_name_;
  std::vector<StockFigures> figures_;
  std::vector<bool> ambiguous_;
  std::vector<Unregistered> unregistered_;
};

// Sums without the float dust of adding tenths (0.30000000000000004).
double tidy(double v);

}  // namespace sv::sitelog
