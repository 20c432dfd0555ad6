#pragma once
// The embedded SQLite implementation of the storage interface.
#include <filesystem>
#include <memory>

#include "store/database.hpp"

namespace sv::store {

// Opens (creating when missing) the database file in WAL mode and applies every
// schema migration that it lacks. Throws std::runtime_error when it cannot.
std::unique_ptr<Database> open_sqlite(const std::filesystem::path& file);

}  // namespace sv::store
