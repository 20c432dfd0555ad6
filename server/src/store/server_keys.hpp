#pragma once
// Secrets the server makes for itself (keys for code hashes and URL signatures):
// generated once from the system's random source and kept in the database.
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace sv::store {

// The 32-byte key called name (raw bytes), created on first use.
std::string server_key(Database& db, std::string_view name);

}  // namespace sv::store
