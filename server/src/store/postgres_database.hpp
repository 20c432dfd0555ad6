#pragma once
// The PostgreSQL implementation of the storage interface, on libpq, for several server
// processes over one database.
#include <memory>
#include <string>

#include "store/database.hpp"

namespace sv::store {

// True when url names a PostgreSQL database (postgresql:// or postgres://).
bool is_postgres_url(std::string_view url);

// Connects to the database named by url (a libpq connection URI), checks that its schema
// is not newer than this build's, and applies the schema steps it lacks. Throws
// std::runtime_error with a message for the operator when it cannot (bad URL, server
// unreachable, login refused, newer schema); nothing is changed then.
std::unique_ptr<Database> open_postgres(const std::string& url);

}  // namespace sv::store
