#pragma once
// Reads a project file in its XML interchange format (root Project with Tasks/Task) into
// plan rows. The text is taken as UTF-8 whatever its declaration says; a document type
// declaration is refused outright, so no entity is ever declared, expanded or fetched.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sv::schedule {

inline constexpr std::size_t kMaxImportTasks = 10'000;
inline constexpr int kMaxImportDepth = 64;

struct ImportedTask {
  std::int64_t uid = 0;
  std::string name;
  std::string wbs;
  std::int64_t outline_level = 1;
  bool is_summary = false;
  bool is_critical = false;
  std::optional<std::string> start, finish;           // ISO days
  std::string duration;                               // as written, e.g. PT16H0M0S
  double percent_complete = 0;
  std::optional<std::string> actual_start, actual_finish;
  std::optional<std::string> baseline_start, baseline_end;  // baseline 0, else start and finish
  bool had_baseline = false;
  std::size_t predecessors = 0;
};

struct ImportedPlan {
  std::vector<ImportedTask> tasks;
  std::size_t links = 0;
};

// Throws ImportError with a Persian message when the text is not a plan this reads.
struct ImportError {
  std::string message;
};

ImportedPlan parse_project_xml(std::string_view xml);

}  // namespace sv::schedule
