#pragma once
// The store of synced records: one table for all 16 entities, keyed by the record's id
// (the device's UUID or one made here), and one change counter per project. Every
// write of a synced record takes the project's next counter value (its stamp), so a
// pull "since" a stamp finds it: REST endpoints of these entities write through here
// too, never to the table directly.
//
// Each record is kept as the row a pull hands out (fields plus id, rev, client_rev,
// deleted, updated_at), so a pull copies text and formats nothing.
//
// List fields travel from devices as JSON text under "<name>_json". They are stored as
// the list under <name>, and every list field is stored with its "<name>_json" text
// beside it, so a pulled row serves the device's readers of either.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace sv::sync {

struct Record {
  std::int64_t project_id = 0;
  std::string entity;
  std::string id;
  nlohmann::json data = nlohmann::json::object();  // the entity's fields
  std::int64_t rev = 0;                            // stamp of the last accepted change
  std::int64_t client_rev = 0;                     // highest device counter seen
  bool deleted = false;
  std::int64_t created_at = 0;  // ms since the epoch
  std::int64_t updated_at = 0;
  std::int64_t updated_by = 0;  // user id; 0 when unknown
  std::int64_t stamp = 0;       // the project's counter at the record's last write
};

enum class Outcome {
  Created,
  Updated,
  Deleted,
  Unchanged,  // nothing to do: the record already reads so, or a delete of what is not there
  Repeat,     // this very change (the same tag) was applied before
  Invalid,    // refused by the entity's rules or a malformed id; message says why
  Gone,       // a change of a deleted record
  Taken,      // the id belongs to a record of another project or entity
};

struct WriteResult {
  Outcome outcome = Outcome::Invalid;
  std::string message;           // Persian, for the refusals
  std::optional<Record> record;  // the record as it stands afterwards, when there is one
  std::optional<Record> before;  // the record before a Created/Updated/Deleted write
  bool accepted() const {
    return outcome == Outcome::Created || outcome == Outcome::Updated || outcome == Outcome::Deleted ||
           outcome == Outcome::Unchanged || outcome == Outcome::Repeat;
  }
};

// Writes of one user in one project. Each call is one transaction, or joins the caller's.
class RecordWriter {
 public:
  RecordWriter(store::Database& db, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms)
      : db_(db), project_id_(project_id), user_id_(user_id), now_(now_ms) {}

  // For many writes in one transaction of the caller's: the counter is read once and
  // written back by finish(), which must run before that transaction commits. (Were it
  // missed, the next write would collide on the unique stamp index, never reuse a stamp.)
  void batch() { batch_ = true; }
  void finish();

  // Merges fields into the record, creating it under id when there is none (a new id
  // must be UUID-shaped). tag, when given, names this change so that a repeat of it is
  // recognised (Outcome::Repeat) instead of being applied again.
  WriteResult upsert(std::string_view entity, std::string_view id, nlohmann::json fields, std::int64_t client_rev = 0,
                     std::string_view tag = {});
  // Marks the record deleted; it stays as a tombstone that pulls hand out.
  WriteResult remove(std::string_view entity, std::string_view id, std::int64_t client_rev = 0,
                     std::string_view tag = {});
  // After a refused change: the record takes a new stamp so that the device's next pull
  // brings the server's copy, or, for an id the project does not hold, a tombstone is
  // written. Nothing is written for an id that another project holds.
  void restamp(std::string_view entity, std::string_view id);

 private:
  std::int64_t next_stamp();
  std::vector<store::Row> rows_of(std::string_view id);
  const std::string& now_text();

  store::Database& db_;
  std::int64_t project_id_;
  std::int64_t user_id_;
  std::int64_t now_;
  bool batch_ = false;
  bool loaded_ = false;    // batch: the counter has been read
  std::int64_t last_ = 0;  // batch: the last stamp handed out
  bool dirty_ = false;     // batch: stamps were taken since the last finish()
  std::string now_text_;   // now_ as ISO text, made on first use
};

// Convenience for REST endpoints: one write, in its own transaction or the caller's.
WriteResult upsert_record(store::Database& db, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms,
                          std::string_view entity, std::string_view id, const nlohmann::json& fields);
WriteResult delete_record(store::Database& db, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms,
                          std::string_view entity, std::string_view id);

// A record that is not deleted, or none.
std::optional<Record> get_record(store::Database& db, std::int64_t project_id, std::string_view entity,
                                 std::string_view id);
// The project's records of entity that are not deleted, newest first.
std::vector<Record> list_records(store::Database& db, std::int64_t project_id, std::string_view entity);

// The record as a pulled row: its fields plus id, rev, client_rev, deleted, updated_at.
nlohmann::json row_json(const Record& r);

// A new random id (UUID version 4) for records made by the server.
std::string new_record_id();

}  // namespace sv::sync
