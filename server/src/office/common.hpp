#pragma once
// What the office records (documents, letters, tickets) share: ids in paths, numbers
// handed out in order, people's names as the project shows them now, and field readers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "projects/access.hpp"
#include "store/database.hpp"

namespace sv::office {

// A record id from the path; ApiError 404 with not_found when it is no id.
std::int64_t path_id(const std::string& text, const char* not_found);

// The next number of a counter, from 1. Call it inside the transaction that uses the
// number: the row stays locked until that transaction ends.
std::int64_t next_number(store::Database& db, const std::string& counter);

// Current names of a project's people: the project's name for the member, else the
// user's display name, else the phone, else "#" and the id.
class Names {
 public:
  Names(store::Database& db, std::int64_t project_id);
  std::string of(std::int64_t user_id);

 private:
  store::Database& db_;
  std::map<std::int64_t, std::string> names_;
};

// The user's membership of the project in force, as require_member reads it; none when
// the user is no active member.
std::optional<projects::Membership> membership_of(AppContext& ctx, std::int64_t project_id, std::int64_t user_id);

// A user id as sent (digits as text, or a whole number); none when it is neither.
std::optional<std::int64_t> user_id_of(const nlohmann::json& v);

// A text field: absent or null gives none; anything but text is 400 with not_text; the
// text is kept as sent unless trim; over max_chars characters is 400 with too_long.
std::optional<std::string> text_field(const nlohmann::json& body, const char* key, std::size_t max_chars,
                                      const char* not_text, const char* too_long, bool trim = true);

// ISO UTC text of a stored time, or null.
nlohmann::json stamp(const store::Row& row, std::string_view column);

}  // namespace sv::office
