#pragma once
// The activity log: one recorder that every write endpoint calls, inside the same
// transaction as the write it records.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace sv::store { class Database; }

namespace sv::audit {

struct Entry {
  std::optional<std::int64_t> project_id;  // none for actions outside a project
  std::int64_t actor_id = 0;               // the signed-in user
  std::string action;                      // e.g. "project.create", "project.update"
  std::string entity_type;                 // e.g. "project"
  std::string entity_id;                   // ids as text
  nlohmann::json old_values;               // null when created
  nlohmann::json new_values;               // null when deleted
  // For an entry without a project: the organisation it concerns, so that every project
  // of that organisation lists it.
  std::optional<std::int64_t> org_id = std::nullopt;
};

class Recorder {
 public:
  explicit Recorder(store::Database& db) : db_(db) {}
  virtual ~Recorder() = default;
  // Stamps the time and writes the entry. Keys that hold secrets (passwords, hashes,
  // tokens, codes) are dropped from both value sets at any depth.
  virtual void record(const Entry& entry, std::int64_t now_ms);

 private:
  store::Database& db_;
};

}  // namespace sv::audit
