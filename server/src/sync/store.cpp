#include "sync/store.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "app/context.hpp"
#include "http/json_parse.hpp"
#include "store/database.hpp"
#include "sync/entities.hpp"
#include "sync/json_text.hpp"
#include "sync/validators.hpp"

namespace sv::sync {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxFieldName = 64;
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kTagsKept = 64;
constexpr int kMaxListDepth = 32;
constexpr int kStoredDepth = 256;
constexpr std::string_view kListSuffix = "_json";

constexpr const char* kBadId = "شناسهٔ مورد نامعتبر است";
constexpr const char* kNotObject = "فیلدهای تغییر باید یک شیء باشند";
constexpr const char* kBadFieldName = "نام یکی از فیلدها نامعتبر است";
constexpr const char* kTooLarge = "حجم دادهٔ این مورد بیش از اندازهٔ مجاز است";
constexpr const char* kGone = "این مورد حذف شده است";
constexpr const char* kTaken = "این شناسه به مورد دیگری تعلق دارد";

constexpr const char* kColumns =
    "project_id, entity, id, row_json, rev, client_rev, deleted, ghost, created_at, updated_at, updated_by, stamp, "
    "tags";
constexpr const char* kBookkeeping[] = {"id", "rev", "client_rev", "deleted", "updated_at"};

struct Stored {
  Record rec;
  bool ghost = false;
  std::string tags;  // tags of the latest applied changes, space-separated, oldest first
};

// Every row that carries an id, sorted out for one project and entity.
struct Lookup {
  std::optional<Stored> mine;  // the row of this project and entity (a ghost included)
  bool taken = false;          // another record holds the id
  bool other_project = false;  // some row of another project carries it
};

Stored from_row(const store::Row& r) {
  Stored s;
  s.rec.project_id = r.integer("project_id");
  s.rec.entity = r.text("entity");
  s.rec.id = r.text("id");
  // The quick reader gives what json::parse gives; anything it refuses goes to the library.
  const std::string text = r.text("row_json");
  if (!http::parse_json(text, s.rec.data, kStoredDepth)) s.rec.data = json::parse(text, nullptr, false);
  if (!s.rec.data.is_object()) throw std::runtime_error("damaged synced record " + s.rec.id);
  for (const char* k : kBookkeeping) s.rec.data.erase(k);
  s.rec.rev = r.integer("rev");
  s.rec.client_rev = r.integer("client_rev");
  s.rec.deleted = r.integer("deleted") != 0;
  s.ghost = r.integer("ghost") != 0;
  s.rec.created_at = r.integer("created_at");
  s.rec.updated_at = r.integer("updated_at");
  s.rec.updated_by = r.integer("updated_by");
  s.rec.stamp = r.integer("stamp");
  s.tags = r.text("tags");
  return s;
}

Lookup lookup(const std::vector<store::Row>& rows, std::int64_t project_id, std::string_view entity) {
  Lookup l;
  for (const auto& row : rows) {
    const std::int64_t project = row.integer("project_id");
    const bool ghost = row.integer("ghost") != 0;
    if (project == project_id && row.text("entity") == entity) {
      l.mine = from_row(row);
    } else if (project != project_id) {
      // A tombstone pulled into another project would land on the same device key.
      l.other_project = true;
      l.taken = true;
    } else if (!ghost) {
      l.taken = true;
    }
  }
  return l;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Deepest nesting of a JSON text, counted without parsing it.
int nesting(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The change's fields as they are stored, in place: bookkeeping keys are the server's
// and are dropped, "<name>_json" texts become the list <name>.
std::optional<std::string> clean(json& fields) {
  std::vector<std::pair<std::string, json>> lists;
  for (auto it = fields.begin(); it != fields.end();) {
    const std::string_view k = it.key();
    if (k.empty() || k.size() > kMaxFieldName) return std::string(kBadFieldName);
    using namespace std::string_view_literals;
    if (k == "id"sv || k == "rev"sv || k == "client_rev"sv || k == "deleted"sv || k == "updated_at"sv ||
        k.front() == '_') {
      it = fields.erase(it);
      continue;
    }
    if (!ends_with(k, kListSuffix)) {
      ++it;
      continue;
    }
    std::string base(k.substr(0, k.size() - kListSuffix.size()));
    json list;
    if (it->is_null() || it->is_array()) {
      list = std::move(*it);
    } else if (it->is_string() && nesting(it->get_ref<const std::string&>()) <= kMaxListDepth) {
      list = json::parse(it->get_ref<const std::string&>(), nullptr, false);
    }
    if (!list.is_array() && !list.is_null()) return "فهرست «" + base + "» خوانا نیست";
    lists.emplace_back(std::move(base), std::move(list));
    it = fields.erase(it);
  }
  for (auto& [base, list] : lists) fields[base] = std::move(list);
  return std::nullopt;
}

// Every "<name>_json" key is a copy of the list <name>; they are dropped before a merge
// and made again from the lists afterwards.
json without_list_texts(const json& data) {
  json out = json::object();
  for (auto it = data.begin(); it != data.end(); ++it)
    if (!ends_with(it.key(), kListSuffix)) out[it.key()] = *it;
  return out;
}

void add_list_texts(json& data) {
  std::vector<std::string> lists;
  for (auto it = data.begin(); it != data.end(); ++it)
    if (it->is_array()) lists.push_back(it.key());
  for (const auto& k : lists) data[k + std::string(kListSuffix)] = data[k].dump();
}

bool has_tag(std::string_view tags, std::string_view tag) {
  std::size_t pos = 0;
  while ((pos = tags.find(tag, pos)) != std::string_view::npos) {
    const bool starts = pos == 0 || tags[pos - 1] == ' ';
    const bool ends = pos + tag.size() == tags.size() || tags[pos + tag.size()] == ' ';
    if (starts && ends) return true;
    pos += tag.size();
  }
  return false;
}

std::string with_tag(std::string tags, std::string_view tag) {
  if (tag.empty()) return tags;
  if (!tags.empty()) tags += ' ';
  tags += tag;
  std::size_t count = static_cast<std::size_t>(std::count(tags.begin(), tags.end(), ' ')) + 1;
  while (count-- > kTagsKept) tags.erase(0, tags.find(' ') + 1);
  return tags;
}

store::Value user_value(std::int64_t user_id) {
  if (user_id == 0) return nullptr;
  return user_id;
}

WriteResult refused(Outcome o, std::string message, std::optional<Record> record = std::nullopt) {
  WriteResult r;
  r.outcome = o;
  r.message = std::move(message);
  r.record = std::move(record);
  return r;
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The record as a pull hands it out, written once per change so that a pull only copies
// it: the bookkeeping, then the fields (which never hold the bookkeeping keys).
std::string row_text(const json& fields, const Record& r, std::string_view updated_at) {
  std::string out;
  out.reserve(512);
  out += "{\"id\":";
  append_json_text(out, r.id);
  out += ",\"rev\":";
  out += fmt::format_int(r.rev).c_str();
  out += ",\"client_rev\":";
  out += fmt::format_int(r.client_rev).c_str();
  out += r.deleted ? ",\"deleted\":true,\"updated_at\":\"" : ",\"deleted\":false,\"updated_at\":\"";
  out += updated_at;
  out += '"';
  if (!fields.is_object()) {
    const std::string body = dump(fields);
    if (body.size() > 2) {
      out += ',';
      out.append(body, 1);
    } else {
      out += '}';
    }
    return out;
  }
  for (const auto& [key, item] : fields.get_ref<const json::object_t&>()) {
    out += ',';
    append_json_text(out, key);
    out += ':';
    append_json_value(out, item);
  }
  out += '}';
  return out;
}

const EntityInfo& entity_info(std::string_view entity) {
  const EntityInfo* info = find_entity(entity);
  if (!info) throw std::invalid_argument("not a synced entity: " + std::string(entity));
  return *info;
}

}  // namespace

std::int64_t RecordWriter::next_stamp() {
  if (!batch_)
    return db_
        .query_one(
            "INSERT INTO sync_counters (project_id, last_stamp) VALUES (?, 1) "
            "ON CONFLICT (project_id) DO UPDATE SET last_stamp = sync_counters.last_stamp + 1 RETURNING last_stamp",
            {project_id_})
        ->integer("last_stamp");
  if (!loaded_) {
    // Written, not only read: the counter row stays locked to this transaction until it
    // commits, so another writer of the project waits (PostgreSQL) and stamps follow the
    // order of commits; a pull never passes a stamp whose change is yet to commit.
    last_ = db_.query_one(
                   "INSERT INTO sync_counters (project_id, last_stamp) VALUES (?, 0) "
                   "ON CONFLICT (project_id) DO UPDATE SET last_stamp = sync_counters.last_stamp RETURNING last_stamp",
                   {project_id_})
                ->integer("last_stamp");
    loaded_ = true;
  }
  dirty_ = true;
  return ++last_;
}

const std::string& RecordWriter::now_text() {
  if (now_text_.empty()) now_text_ = iso_utc(now_);
  return now_text_;
}

std::vector<store::Row> RecordWriter::rows_of(std::string_view id) {
  static const std::string sql = std::string("SELECT ") + kColumns + " FROM synced_records WHERE id = ?";
  return db_.query(sql, {std::string(id)});
}

void RecordWriter::finish() {
  if (!dirty_) return;
  db_.exec(
      "INSERT INTO sync_counters (project_id, last_stamp) VALUES (?, ?) "
      "ON CONFLICT (project_id) DO UPDATE SET last_stamp = excluded.last_stamp",
      {project_id_, last_});
  dirty_ = false;
}

WriteResult RecordWriter::upsert(std::string_view entity, std::string_view id, json fields, std::int64_t client_rev,
                                 std::string_view tag) {
  const EntityInfo& info = entity_info(entity);
  if (id.empty() || id.size() > kMaxId) return refused(Outcome::Invalid, kBadId);
  if (!fields.is_object()) return refused(Outcome::Invalid, kNotObject);

  WriteResult out;
  db_.transaction([&] {
    Lookup l = lookup(rows_of(id), project_id_, entity);
    if (l.taken) {
      out = refused(Outcome::Taken, kTaken);
      return;
    }
    const bool live = l.mine && !l.mine->ghost;
    // Repeat rule: a change whose tag (user, client_rev, digest of op and fields) is among
    // the record's latest applied changes was applied before, from another tab or by a
    // retry after a lost answer; it is skipped, even when the record changed since, so a
    // late copy never undoes a newer change. A client_rev at or below the stored one is
    // no reason to skip by itself: two devices can reach equal counters.
    if (live && !tag.empty() && has_tag(l.mine->tags, tag)) {
      out.outcome = Outcome::Repeat;
      out.record = l.mine->rec;
      return;
    }
    if (live && l.mine->rec.deleted) {
      out = refused(Outcome::Gone, kGone, l.mine->rec);
      return;
    }
    if (!live && !is_uuid(id)) {
      out = refused(Outcome::Invalid, kBadId);
      return;
    }
    if (auto e = clean(fields)) {
      out = refused(Outcome::Invalid, *e, live ? std::optional<Record>(l.mine->rec) : std::nullopt);
      return;
    }
    json before;  // read only while the record lives
    if (live) before = without_list_texts(l.mine->rec.data);
    // Copied, not moved: a transaction that collides on PostgreSQL runs this again.
    json merged;
    if (live) {
      merged = before;
      for (auto it = fields.begin(); it != fields.end(); ++it) merged[it.key()] = *it;
    } else {
      merged = fields;
    }
    CheckContext check{db_, project_id_, live ? &before : nullptr, now_};
    if (auto e = info.validate(merged, check)) {
      out = refused(Outcome::Invalid, *e, live ? std::optional<Record>(l.mine->rec) : std::nullopt);
      return;
    }
    add_list_texts(merged);

    const std::int64_t stored_rev = live ? l.mine->rec.client_rev : 0;
    const std::int64_t crev = std::max(stored_rev, client_rev);
    std::string tags = with_tag(live ? l.mine->tags : std::string(), tag);
    if (live && merged == l.mine->rec.data) {
      // Nothing to write; the tag is kept so that a late repeat of this change is known.
      if (tags != l.mine->tags)
        db_.exec("UPDATE synced_records SET tags = ? WHERE id = ? AND project_id = ? AND entity = ?",
                 {tags, std::string(id), project_id_, std::string(entity)});
      out.outcome = Outcome::Unchanged;
      out.record = l.mine->rec;
      return;
    }

    Record rec;
    rec.project_id = project_id_;
    rec.entity = std::string(entity);
    rec.id = std::string(id);
    rec.client_rev = crev;
    rec.created_at = live ? l.mine->rec.created_at : now_;
    rec.updated_at = now_;
    rec.updated_by = user_id_;
    // A refused size leaves a gap in the counter, which pulls do not mind.
    const std::int64_t stamp = next_stamp();
    rec.rev = stamp;
    rec.stamp = stamp;
    std::string text = row_text(merged, rec, now_text());
    if (text.size() > kMaxRecordBytes) {
      out = refused(Outcome::Invalid, kTooLarge, live ? std::optional<Record>(l.mine->rec) : std::nullopt);
      return;
    }
    if (l.mine) {
      // A live record, or a tombstone written after a refusal that now becomes the record.
      db_.exec(
          "UPDATE synced_records SET row_json = ?, rev = ?, client_rev = ?, deleted = 0, ghost = 0, created_at = ?, "
          "updated_at = ?, updated_by = ?, created_by = COALESCE(created_by, ?), stamp = ?, tags = ? "
          "WHERE id = ? AND project_id = ? AND entity = ?",
          {text, stamp, crev, rec.created_at, now_, user_value(user_id_), user_value(user_id_), stamp, tags, rec.id,
           project_id_, rec.entity});
    } else {
      static const std::string insert =
          "INSERT INTO synced_records (" + std::string(kColumns) +
          ", created_by) VALUES (?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?, ?)";
      // Built in place: the row text and tags are moved, not copied.
      store::Params params;
      params.reserve(12);
      params.emplace_back(project_id_);
      params.emplace_back(rec.entity);
      params.emplace_back(rec.id);
      params.emplace_back(std::move(text));
      params.emplace_back(stamp);
      params.emplace_back(crev);
      params.emplace_back(now_);
      params.emplace_back(now_);
      params.emplace_back(user_value(user_id_));
      params.emplace_back(stamp);
      params.emplace_back(std::move(tags));
      params.emplace_back(user_value(user_id_));
      db_.exec(insert, params);
    }
    rec.data = std::move(merged);
    out.outcome = live ? Outcome::Updated : Outcome::Created;
    if (live) out.before = l.mine->rec;
    out.record = std::move(rec);
  });
  return out;
}

WriteResult RecordWriter::remove(std::string_view entity, std::string_view id, std::int64_t client_rev,
                                 std::string_view tag) {
  entity_info(entity);
  if (id.empty() || id.size() > kMaxId) return refused(Outcome::Invalid, kBadId);
  WriteResult out;
  db_.transaction([&] {
    Lookup l = lookup(rows_of(id), project_id_, entity);
    if (l.taken) {
      out = refused(Outcome::Taken, kTaken);
      return;
    }
    if (!l.mine || l.mine->ghost) {
      out.outcome = Outcome::Unchanged;  // nothing to delete
      return;
    }
    Stored& s = *l.mine;
    if (!tag.empty() && has_tag(s.tags, tag)) {
      out.outcome = Outcome::Repeat;
      out.record = s.rec;
      return;
    }
    if (s.rec.deleted) {
      out.outcome = Outcome::Unchanged;
      out.record = s.rec;
      return;
    }
    const std::int64_t stamp = next_stamp();
    Record rec = s.rec;
    rec.deleted = true;
    rec.rev = stamp;
    rec.client_rev = std::max(s.rec.client_rev, client_rev);
    rec.updated_at = now_;
    rec.updated_by = user_id_;
    rec.stamp = stamp;
    // The tombstone keeps the fields; a pull hands them out with deleted true.
    db_.exec(
        "UPDATE synced_records SET row_json = ?, deleted = 1, rev = ?, client_rev = ?, updated_at = ?, updated_by = ?, "
        "stamp = ?, tags = ? WHERE id = ? AND project_id = ? AND entity = ?",
        {row_text(rec.data, rec, now_text()), stamp, rec.client_rev, now_, user_value(user_id_), stamp,
         with_tag(s.tags, tag), s.rec.id, project_id_, s.rec.entity});
    out.outcome = Outcome::Deleted;
    out.before = s.rec;
    out.record = std::move(rec);
  });
  return out;
}

void RecordWriter::restamp(std::string_view entity, std::string_view id) {
  if (!find_entity(entity) || id.empty() || id.size() > kMaxId) return;
  db_.transaction([&] {
    Lookup l = lookup(rows_of(id), project_id_, entity);
    if (l.other_project) return;
    const std::int64_t stamp = next_stamp();
    if (l.mine) {
      db_.exec("UPDATE synced_records SET stamp = ? WHERE id = ? AND project_id = ? AND entity = ?",
               {stamp, std::string(id), project_id_, std::string(entity)});
      return;
    }
    Record ghost;
    ghost.id = std::string(id);
    ghost.deleted = true;
    ghost.updated_at = now_;
    db_.exec(
        "INSERT INTO synced_records (" + std::string(kColumns) + ") VALUES (?, ?, ?, ?, 0, 0, 1, 1, ?, ?, NULL, ?, '')",
        {project_id_, std::string(entity), ghost.id, row_text(json::object(), ghost, now_text()), now_, now_, stamp});
  });
}

WriteResult upsert_record(store::Database& db, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms,
                          std::string_view entity, std::string_view id, const json& fields) {
  return RecordWriter(db, project_id, user_id, now_ms).upsert(entity, id, fields);
}

WriteResult delete_record(store::Database& db, std::int64_t project_id, std::int64_t user_id, std::int64_t now_ms,
                          std::string_view entity, std::string_view id) {
  return RecordWriter(db, project_id, user_id, now_ms).remove(entity, id);
}

std::optional<Record> get_record(store::Database& db, std::int64_t project_id, std::string_view entity,
                                 std::string_view id) {
  auto row = db.query_one(std::string("SELECT ") + kColumns +
                              " FROM synced_records WHERE id = ? AND project_id = ? AND entity = ? AND deleted = 0",
                          {std::string(id), project_id, std::string(entity)});
  if (!row) return std::nullopt;
  return from_row(*row).rec;
}

std::vector<Record> list_records(store::Database& db, std::int64_t project_id, std::string_view entity) {
  std::vector<Record> out;
  for (const auto& row : db.query(std::string("SELECT ") + kColumns +
                                      " FROM synced_records WHERE project_id = ? AND entity = ? AND deleted = 0 "
                                      "ORDER BY created_at DESC, id",
                                  {project_id, std::string(entity)}))
    out.push_back(from_row(row).rec);
  return out;
}

json row_json(const Record& r) {
  json j = r.data;
  j["id"] = r.id;
  j["rev"] = r.rev;
  j["client_rev"] = r.client_rev;
  j["deleted"] = r.deleted;
  j["updated_at"] = iso_utc(r.updated_at);
  return j;
}

std::string new_record_id() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace sv::sync
