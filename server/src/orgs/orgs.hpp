#pragma once
// Organisations and their members: every user owns one from the first sign-in on.
#include <cstdint>
#include <optional>

#include "store/database.hpp"

namespace sv::orgs {

// Placeholder name until the owner names it in onboarding.
inline constexpr const char* kDefaultName = "سازمانِ من";

// Creates an organisation with the full module package, owned by user_id, with the user
// as its active owner member. Call inside a transaction; returns its id.
std::int64_t create_owned(store::Database& db, std::int64_t user_id, std::int64_t now_ms);

// The organisation new projects of this user go into: the one the user owns, else the
// oldest one the user is an active member of.
std::optional<std::int64_t> home_org(store::Database& db, std::int64_t user_id);

// The organisation the user works in, the one of /orgs/me: the own one once it has a
// project; before that, the oldest other organisation in one of whose projects the user is
// an active member; else the own one. Suspended memberships never count.
std::optional<std::int64_t> current_org(store::Database& db, std::int64_t user_id);

// Someone who joins a project becomes a member of its organisation; an existing
// membership (a suspended one included) stays as it is. Call inside a transaction.
void ensure_member(store::Database& db, std::int64_t org_id, std::int64_t user_id, std::int64_t now_ms);

}  // namespace sv::orgs
