#pragma once
// Storage interface. Handlers speak SQL through it with bound parameters only; the
// SQLite implementation is the embedded default and another engine can replace it.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/dialect.hpp"

namespace sv::store {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class Row {
 public:
  using Names = std::shared_ptr<const std::vector<std::string>>;
  Row() = default;
  Row(std::vector<std::string> names, std::vector<Value> values)
      : names_(std::make_shared<const std::vector<std::string>>(std::move(names))), values_(std::move(values)) {}
  // The rows of one result share their column names: a page of rows makes no copy of them.
  Row(Names names, std::vector<Value> values) : names_(std::move(names)), values_(std::move(values)) {}

  bool is_null(std::string_view column) const;
  std::int64_t integer(std::string_view column) const;           // null -> 0
  double real(std::string_view column) const;                    // null -> 0
  std::string text(std::string_view column) const;               // null -> ""
  std::optional<std::string> opt_text(std::string_view column) const;
  std::optional<std::int64_t> opt_integer(std::string_view column) const;
  const Value& at(std::string_view column) const;  // throws std::out_of_range
  const std::vector<std::string>& names() const;
  const std::vector<Value>& values() const { return values_; }
  std::vector<Value>& values() { return values_; }

 private:
  Names names_;
  std::vector<Value> values_;
};

using Params = std::vector<Value>;

// A statement broke a UNIQUE, NOT NULL, CHECK or FOREIGN KEY rule; handlers turn the
// ones they expect into 409 or 400.
struct ConstraintError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A write transaction kept colliding with others (PostgreSQL's serialization failures and
// deadlocks) and was given up after several runs; the request may be repeated (503).
struct BusyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Database {
 public:
  virtual ~Database() = default;

  // Runs one statement ("?" placeholders bound in order) and returns its rows
  // (SELECT, or INSERT/UPDATE ... RETURNING).
  virtual std::vector<Row> query(std::string_view sql, const Params& params = {}) = 0;
  // Runs one statement and hands its rows to fn one at a time, as they are read. The row
  // is valid only during the call (an engine may reuse it): for pages of hundreds of rows
  // that are only copied out, which then cost no row objects of their own. fn may query
  // the database, but not with this same statement.
  virtual void for_each(std::string_view sql, const Params& params, const std::function<void(const Row&)>& fn) {
    for (const auto& row : query(sql, params)) fn(row);
  }
  // Runs one statement and returns the number of rows it changed.
  virtual std::int64_t exec(std::string_view sql, const Params& params = {}) = 0;
  // First row of query(), or none.
  std::optional<Row> query_one(std::string_view sql, const Params& params = {}) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
  // Runs fn inside one write transaction: committed when fn returns, rolled back when
  // it throws (the exception is rethrown). Calls made by fn on this object, on the same
  // thread, belong to the transaction. Nested calls join the outer transaction. On
  // PostgreSQL it runs SERIALIZABLE and fn may be run again after a serialization failure
  // (BusyError after a few), so fn does nothing outside the database.
  virtual void transaction(const std::function<void()>& fn) = 0;
  // The engine's differences, for the few statements that need its own expression.
  virtual const Dialect& dialect() const = 0;
};

}  // namespace sv::store
