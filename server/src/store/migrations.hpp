#pragma once
// The schema, as an ordered list of steps. A database records how many steps it has
// applied in PRAGMA user_version; opening it applies the rest, each in its own
// transaction. New steps go at the end; an applied step is never edited.
#include <span>
#include <string>

struct sqlite3;

namespace sv::store {

struct Migration {
  const char* name;  // short description, for error messages
  const char* sql;   // one or more statements
};

std::span<const Migration> migrations();  // SQLite's own first steps
// The steps after them, shared by every engine, written with store::Dialect's type tokens.
std::span<const Migration> shared_migrations();

// PostgreSQL's first schema, equal to all of migrations(); the shared steps follow it.
const char* postgres_start_schema();
// The schema version of this build: migrations().size() + shared_migrations().size(), on
// either engine. A database of a higher version is refused.
int schema_version();
std::string newer_schema_message(int found, int known);

// Applies the steps the database lacks. Throws std::runtime_error naming the failed step;
// that step is rolled back and the earlier ones stay.
void migrate(sqlite3* db);

}  // namespace sv::store
