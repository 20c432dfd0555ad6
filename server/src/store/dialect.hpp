#pragma once
// What differs between the storage engines, side by side in one place. Schema steps after
// the first SQLite-only list, and the few queries that need an engine's own expression,
// are written once and passed through the dialect of the engine they run on.
#include <string>
#include <string_view>

namespace sv::store {

enum class Engine { sqlite, postgres };

struct Dialect {
  Engine engine = Engine::sqlite;

  // Expands the type tokens of a shared schema step:
  //   {{pk}}            an id column the database numbers (INTEGER PRIMARY KEY / BIGINT identity)
  //   {{int}}           a 64-bit integer column (INTEGER / BIGINT)
  //   {{real}}          a floating-point column (REAL / DOUBLE PRECISION)
  //   {{without_rowid}} SQLite's table option for keyed tables (nothing elsewhere)
  //   {{json_text(column,field)}}  json_text(column, field), for an index on a JSON field
  //                     that queries written with json_text() then use
  std::string expand(std::string_view sql) const;

  // Text of a JSON text column's top-level field, as an SQL expression (null when absent).
  // Field names are ours, never a client's: only [A-Za-z0-9_] is accepted.
  std::string json_text(std::string_view column, std::string_view field) const;

  // "column equals the next parameter" with ASCII letters of either case alike, as the
  // unique e-mail index compares (COLLATE NOCASE / lower() on both sides).
  std::string equals_nocase(std::string_view column) const;
};

}  // namespace sv::store
