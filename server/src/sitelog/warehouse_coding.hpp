#pragma once
// The warehouse's coding lists: ours, seeded in Persian, the same for every project.
// Records keep codes; labels are added where rows are answered.
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sv::sitelog {

struct CodeLabel {
  std::string_view code;
  std::string_view label;
};

// The lists "group", "owner", "source", "condition" and "exit_kind"; empty for another name.
std::span<const CodeLabel> coding_list(std::string_view list);
// The label of code in list; the code itself when the list lacks it (a code from another
// version of the lists), "" for an empty code.
std::string coding_label(std::string_view list, std::string_view code);
// Every list as the coding endpoint answers it: list name -> [{code, label}].
nlohmann::json coding_json();

// Owner code of consigned goods (a subcontractor's); the conditions that count as bad.
inline constexpr std::string_view kConsignedOwner = "AM";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kNeedsRepair = "needs_repair";

}  // namespace sv::sitelog
