#pragma once
// The built-in checklist templates: data of ours, in Persian, for common site activities.
// Their ids are fixed and never given to another template; a retired one is no longer
// listed but still names the template of the runs made with it.
#include <span>
#include <string_view>

namespace sv::safety {

struct BuiltinTemplate {
  std::string_view id;
  std::string_view name;
  std::string_view category;
  std::span<const std::string_view> items;
  bool retired = false;
};

std::span<const BuiltinTemplate> builtin_templates();
// The built-in template with this id, retired ones included; nullptr when none.
const BuiltinTemplate* find_builtin_template(std::string_view id);

}  // namespace sv::safety
