#pragma once
// Permission keys and the default project roles. Every other part of the server takes
// role titles and permission keys from here.
#include <span>
#include <string_view>

namespace sv::projects {

// The 36 keys the web client checks, in the order of its permission table.
std::span<const std::string_view> permission_keys();
// True for one of those keys.
bool is_permission_key(std::string_view key);
// The key's Persian title for the permission catalogue; empty for an unknown key.
std::string_view permission_title(std::string_view key);

struct RoleTemplate {
  std::string_view key;
  std::string_view title;  // Persian, shown in the layout header
  std::span<const std::string_view> permissions;
};

// The default roles of every project, the manager first.
std::span<const RoleTemplate> default_roles();
// The role with this key, or nullptr.
const RoleTemplate* find_role(std::string_view key);

// The role a project's creator holds.
inline constexpr std::string_view kManagerRole = "manager";

// Answer to a role key the project does not have.
inline constexpr const char* kUnknownRole = "این نقش در این پروژه تعریف نشده است";

}  // namespace sv::projects
