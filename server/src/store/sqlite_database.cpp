/*
 * Runs SQL on one SQLite file through a connection per thread, each keeping its prepared
 * statements for reuse by SQL text. A call finds its thread's connection, takes the cached
 * statement, binds the parameters, steps it and resets it. The connections share one mutex, held
 * by a writing statement or for a whole transaction; reads outside a transaction go without it,
 * and WAL lets them run beside the writer. The schema is migrated while the database object is
 * being built, before any caller can use it.
 */
#include "store/sqlite_database.hpp"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/migrations.hpp"

namespace sv::store {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
  std::string msg = "sqlite: ";
  msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Extended codes keep the primary code in the low byte: a unique violation is 2067 (0x813), and
  // 0x13 is 19, SQLITE_CONSTRAINT.
  if ((rc & 0xff) == SQLITE_CONSTRAINT) throw ConstraintError(msg);
  throw std::runtime_error(msg);
}

// Together with std::equal_to<> this lets the statement map be searched by string_view, without
// building a std::string for each lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  bool read_only = true;
  Row::Names names;
};

// One connection per thread. Only its own thread touches it, so SQLite's own
// per-connection mutex is off (SQLITE_OPEN_NOMUTEX).
struct Connection {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, Statement, StringHash, std::equal_to<>> statements;
  int tx_depth = 0;

  ~Connection() {
    // Statements go first: sqlite3_close_v2 keeps a connection alive while any of its statements
    // is not finalized.
    for (auto& [sql, s] : statements) sqlite3_finalize(s.stmt);
    if (db) sqlite3_close_v2(db);
  }

  void run(const char* sql) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }

  Statement& prepare(std::string_view sql) {
    auto it = statements.find(sql);
    if (it != statements.end()) return it->second;
    Statement s;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &s.stmt, &tail);
    if (rc != SQLITE_OK) fail(db, rc);
    if (!s.stmt) throw std::logic_error("empty SQL statement");
    // Only blanks and semicolons may follow the first statement. "SELECT 1; " passes, while
    // "SELECT 1; SELECT 2" throws, since SQLite would compile just the first and leave the rest
    // unrun.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
      if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
        sqlite3_finalize(s.stmt);
        throw std::logic_error("one statement per call: " + std::string(sql));
      }
    }
    s.read_only = sqlite3_stmt_readonly(s.stmt) != 0;
    const int n = sqlite3_column_count(s.stmt);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.emplace_back(sqlite3_column_name(s.stmt, i));
    s.names = std::make_shared<const std::vector<std::string>>(std::move(names));
    // References to map elements survive rehashing, so a caller may hold its Statement while a row
    // callback prepares others.
    return statements.emplace(std::string(sql), std::move(s)).first->second;
  }
};

void configure(sqlite3* db) {
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 1);
  for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL",
                             "PRAGMA foreign_keys = ON", "PRAGMA temp_store = MEMORY"}) {
    int rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }
}

sqlite3* open_connection(const std::filesystem::path& file) {
  // Memory statistics take a process-wide mutex on every allocation; nothing reads them.
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused if SQLite already started: harmless
    sqlite3_initialize();
  });
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = "cannot open database " + file.string() + ": " +
                      (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // A failed open usually still yields a handle, which holds the error text and must be closed.
    // The message is therefore built first; closing null does nothing.
    sqlite3_close_v2(db);
    throw std::runtime_error(msg);
  }
  try {
    configure(db);
  } catch (...) {
    sqlite3_close_v2(db);
    throw;
  }
  return db;
}

void bind_all(sqlite3* db, sqlite3_stmt* st, const Params& params) {
  // SQLite reads an unbound parameter as NULL, so too few values would otherwise run without an
  // error.
  if (sqlite3_bind_parameter_count(st) != static_cast<int>(params.size()))
    throw std::logic_error("wrong number of SQL parameters");
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const Value& v = params[i];
    if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(st, idx);
    else if (auto* n = std::get_if<std::int64_t>(&v)) rc = sqlite3_bind_int64(st, idx, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(st, idx, *d);
    else {
      const auto& s = std::get<std::string>(v);
      // The parameters outlive the statement's run (reset before returning).
      rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) fail(db, rc);
  }
}

Value column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_NULL: return nullptr;
    // Text and blobs both end up as a string. The blob pointer is null for a zero-length blob, and
    // the byte count is asked for after the pointer, the order SQLite recommends.
    default: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
  }
}

// Column i into v, reusing the buffer when v already holds text.
void refill_value(sqlite3_stmt* st, int i, Value& v) {
  const int type = sqlite3_column_type(st, i);
  auto* text = std::get_if<std::string>(&v);
  if (text && (type == SQLITE_TEXT || type == SQLITE_BLOB)) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
    text->assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
  } else {
    v = column_value(st, i);
  }
}

// Resets on every way out, including an exception from a row callback. A SELECT left unreset would
// hold its read snapshot open, and the bindings point into the caller's parameters, which may be
// gone by the next run.
struct ResetGuard {
  sqlite3_stmt* st;
  ~ResetGuard() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

std::atomic<std::uint64_t> next_serial{1};

class SqliteDatabase final : public Database {
 public:
  explicit SqliteDatabase(std::filesystem::path file) : file_(std::move(file)), serial_(next_serial++) {
    auto first = std::make_unique<Connection>();
    // The opening thread's connection does the migration and is registered only afterwards; if
    // migrating throws, the unique_ptr closes it.
    first->db = open_connection(file_);
    {
      std::lock_guard lock(writer_);
      migrate(first->db);
    }
    std::lock_guard lock(connections_mutex_);
    by_thread_.emplace(std::this_thread::get_id(), first.get());
    owned_.push_back(std::move(first));
  }

  std::vector<Row> query(std::string_view sql, const Params& params) override {
    std::vector<Row> rows;
    step(sql, params, [&](sqlite3_stmt* st, const Row::Names& names) {
      std::vector<Value> values;
      values.reserve(names->size());
      for (int i = 0; i < static_cast<int>(names->size()); ++i) values.push_back(column_value(st, i));
      rows.emplace_back(names, std::move(values));
    });
    return rows;
  }

  void for_each(std::string_view sql, const Params& params, const std::function<void(const Row&)>& fn) override {
    // One row, refilled: text columns keep their buffers from one row to the next.
    std::optional<Row> row;
    step(sql, params, [&](sqlite3_stmt* st, const Row::Names& names) {
      if (!row) row.emplace(names, std::vector<Value>(names->size()));
      auto& values = row->values();
      // Each call of fn sees the same Row object with new contents, so fn must copy whatever it
      // wants to keep.
      for (int i = 0; i < static_cast<int>(values.size()); ++i) refill_value(st, i, values[i]);
      fn(*row);
    });
  }

  std::int64_t exec(std::string_view sql, const Params& params) override {
    Connection& c = connection();
    Statement& s = c.prepare(sql);
    std::unique_lock<std::mutex> lock;
    // Inside a transaction this thread already holds writer_, and std::mutex cannot be locked
    // twice by one thread.
    if (!s.read_only && c.tx_depth == 0) lock = std::unique_lock(writer_);
    // Declared after the lock, so destroyed before it: the statement is reset before the next
    // writer can enter.
    ResetGuard guard{s.stmt};
    bind_all(c.db, s.stmt, params);
    int rc;
    // Rows, as from a RETURNING clause, are stepped past and dropped.
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) fail(c.db, rc);
    return sqlite3_changes64(c.db);
  }

  void transaction(const std::function<void()>& fn) override {
    Connection& c = connection();
    // There is no savepoint: if the outer function catches an exception from a nested one, the
    // nested writes made so far stay and are committed with the rest.
    if (c.tx_depth > 0) {  // join the outer transaction
      fn();
      return;
    }
    std::lock_guard lock(writer_);
    // IMMEDIATE takes the write lock at the start. A plain BEGIN that reads first can fail with a
    // busy error at its first write, when another process has written in between.
    c.run("BEGIN IMMEDIATE");
    c.tx_depth = 1;
    try {
      fn();
      c.run("COMMIT");
      c.tx_depth = 0;
    } catch (...) {
      c.tx_depth = 0;
      // Some errors make SQLite roll back by itself, which turns autocommit on again and leaves
      // nothing to undo. The result of ROLLBACK is ignored so that the first exception is the one
      // rethrown.
      if (!sqlite3_get_autocommit(c.db)) sqlite3_exec(c.db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  const Dialect& dialect() const override {
    static const Dialect sqlite{Engine::sqlite};
    return sqlite;
  }

 private:
  // Runs one statement and calls on_row(statement, column names) for each row it gives.
  template <typename OnRow>
  void step(std::string_view sql, const Params& params, OnRow&& on_row) {
    Connection& c = connection();
    Statement& s = c.prepare(sql);
    std::unique_lock<std::mutex> lock;
    if (!s.read_only && c.tx_depth == 0) lock = std::unique_lock(writer_);
    ResetGuard guard{s.stmt};
    bind_all(c.db, s.stmt, params);
    while (true) {
      int rc = sqlite3_step(s.stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) fail(c.db, rc);
      // The statement is still running here. A callback must not run the same SQL text on this
      // database, as it would get this very statement from the cache.
      on_row(s.stmt, s.names);
    }
  }

  Connection& connection() {
    // Serials are never reused, so an entry left by a destroyed database is never hit.
    thread_local std::uint64_t cached_serial = 0;
    thread_local Connection* cached = nullptr;
    // Skips the mutex on repeated use. Serials start at 1, so the initial 0 matches no database.
    // One database is remembered per thread; switching between two goes through the map each time.
    if (cached_serial == serial_) return *cached;

    std::lock_guard lock(connections_mutex_);
    auto& slot = by_thread_[std::this_thread::get_id()];
    // If opening throws, the slot stays null and the thread's next call tries again.
    if (!slot) {
      auto c = std::make_unique<Connection>();
      c->db = open_connection(file_);
      slot = c.get();
      owned_.push_back(std::move(c));
    }
    cached_serial = serial_;
    cached = slot;
    return *slot;
  }

  std::filesystem::path file_;
  const std::uint64_t serial_;
  std::mutex writer_;  // one writer at a time
  std::mutex connections_mutex_;
  std::unordered_map<std::thread::id, Connection*> by_thread_;
  // Connections live as long as the database, not their thread. Holding them by pointer keeps the
  // addresses in by_thread_ and the thread caches valid when the vector grows.
  std::vector<std::unique_ptr<Connection>> owned_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::filesystem::path& file) {
  // SQLite creates a missing file but not its folders.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  return std::make_unique<SqliteDatabase>(file);
}

}  // namespace sv::store
