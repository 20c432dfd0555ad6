#pragma once
// The synced entities: which permission lets a user pull and push each, and the check
// that every write of its records passes (pushes and REST writes alike).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sv::store {
class Database;
}
namespace sv::audit {
class Recorder;
}

namespace sv::sync {

struct CheckContext {
  store::Database& db;
  std::int64_t project_id = 0;
  const nlohmann::json* before = nullptr;  // the stored fields; null while the record is created
  std::int64_t now_ms = 0;                 // the time of the write, for fields the server stamps
};

struct Record;

// Activity-log entries of an accepted pushed change, written in the push's transaction;
// before is null when the change created the record.
using PushAudit = void (*)(audit::Recorder& recorder, std::int64_t user_id, std::int64_t now_ms, const Record* before,
                           const Record& after);

// Checks the merged fields of one record and normalises them in place (trimmed texts,
// defaults, server fields). Answers a Persian message when the record is refused.
using Validator = std::optional<std::string> (*)(nlohmann::json& fields, const CheckContext& ctx);

struct EntityInfo {
  std::string_view name;
  std::string_view read_key;   // the permission that lets a user pull its records
  std::string_view write_key;  // the permission that lets a user push them; empty: read-only on devices
  Validator validate;
  PushAudit push_audit = nullptr;
};

// The 16 entities, in the order devices list them.
std::span<const EntityInfo> entities();
// The entity called name, or nullptr.
const EntityInfo* find_entity(std::string_view name);

}  // namespace sv::sync
