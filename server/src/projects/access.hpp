#pragma once
// The gate of every project endpoint: the caller must be an active member of the
// project and, where a key is named, hold it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.hpp"
#include "auth/current_user.hpp"

namespace sv::projects {

struct Membership {
  std::int64_t project_id = 0;
  std::int64_t org_id = 0;
  std::int64_t member_id = 0;
  std::string role_key;
  std::string role_title;
  std::vector<std::string_view> permissions;

  bool has(std::string_view key) const;
};

// project_id is the path text. Throws ApiError 404 "پروژه پیدا نشد" for a malformed id,
// an unknown project, or one the user is not an active member of (a project of another
// organisation included), and 403 "دسترسی لازم را ندارید" when permission_key is given
// and not held.
Membership require_member(AppContext& ctx, const auth::CurrentUser& user, std::string_view project_id,
                          std::string_view permission_key = {});

}  // namespace sv::projects
