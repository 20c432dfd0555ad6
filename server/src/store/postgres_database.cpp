#include "store/postgres_database.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "store/migrations.hpp"

namespace sv::store {

namespace {

// Type ids of the built-in types (pg_type.oid), fixed across PostgreSQL versions.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700;

// A serialization failure or deadlock: the transaction may succeed when run again.
struct RetryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kTries = 10;
// LOCK takes no snapshot, so a transaction that waited for it still sees every commit
// made meanwhile. The schema's version table serves as the lock; nothing else writes it.
constexpr const char* kBeginShared =
    "BEGIN ISOLATION LEVEL SERIALIZABLE; LOCK TABLE schema_version IN SHARE MODE";
constexpr const char* kBeginAlone =
    "BEGIN ISOLATION LEVEL SERIALIZABLE; LOCK TABLE schema_version IN EXCLUSIVE MODE";

struct PgResult {
  PGresult* r = nullptr;
  explicit PgResult(PGresult* p) : r(p) {}
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  ~PgResult() { PQclear(r); }
};

std::string trimmed_error(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

[[noreturn]] void fail(PGconn* conn, PGresult* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string msg = "postgres: " + trimmed_error(res ? PQresultErrorMessage(res) : PQerrorMessage(conn));
  if (msg == "postgres: ") msg += trimmed_error(PQerrorMessage(conn));
  if (state && std::strncmp(state, "23", 2) == 0) throw ConstraintError(msg);
  if (state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0)) throw RetryError(msg);
  throw std::runtime_error(msg);
}

// The statement with "?" turned into $1, $2, ... outside quotes and comments; one
// statement only (a trailing ";" is allowed).
struct Translated {
  std::string sql;
  int params = 0;
};

Translated translate(std::string_view sql) {
  Translated t;
  t.sql.reserve(sql.size() + 16);
  std::size_t i = 0;
  bool ended = false;  // a ";" was seen
  auto bad_tail = [&] { throw std::logic_error("one statement per call: " + std::string(sql)); };
  while (i < sql.size()) {
    const char c = sql[i];
    if (ended && c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') bad_tail();
    if (c == '\'' || c == '"') {
      const std::size_t close = sql.find(c, i + 1);
      if (close == std::string_view::npos) throw std::logic_error("unclosed quote in SQL: " + std::string(sql));
      t.sql.append(sql.substr(i, close + 1 - i));  // a doubled quote reads as two quoted runs
      i = close + 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t eol = sql.find('\n', i);
      i = eol == std::string_view::npos ? sql.size() : eol;
    } else if (c == '?') {
      t.sql += '$';
      t.sql += std::to_string(++t.params);
      ++i;
    } else {
      if (c == ';') ended = true;
      else t.sql += c;
      ++i;
    }
  }
  return t;
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The parameter types a statement was prepared for: int8 for integers and float8 for
// reals, so that arithmetic and comparisons on them keep their kind; text and NULL go
// as "unknown" and take the type their place in the statement asks for.
Oid param_type(const Value& v) {
  if (std::holds_alternative<std::int64_t>(v)) return kInt8;
  if (std::holds_alternative<double>(v)) return kFloat8;
  return 0;
}

struct Prepared {
  std::string name;
  std::vector<Oid> types;
};

struct Statement {
  std::shared_ptr<const Translated> text;
  std::vector<Prepared> forms;  // one per set of parameter types seen
};

// Statements translated once for every connection of the process.
class Translations {
 public:
  std::shared_ptr<const Translated> get(std::string_view sql) {
    {
      std::shared_lock lock(mutex_);
      if (auto it = map_.find(sql); it != map_.end()) return it->second;
    }
    auto t = std::make_shared<const Translated>(translate(sql));
    std::unique_lock lock(mutex_);
    return map_.emplace(std::string(sql), std::move(t)).first->second;
  }

 private:
  std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Translated>, StringHash, std::equal_to<>> map_;
};

struct Connection {
  PGconn* conn = nullptr;
  std::unordered_map<std::string, Statement, StringHash, std::equal_to<>> statements;
  int tx_depth = 0;
  bool retry_seen = false;  // the open transaction hit a serialization failure
  int next_name = 0;

  ~Connection() {
    if (conn) PQfinish(conn);
  }

  void run(const char* sql) {
    PgResult res(PQexec(conn, sql));
    const auto st = PQresultStatus(res.r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail(conn, res.r);
  }

  const Prepared& prepare(std::string_view sql, const Params& params, Translations& translations) {
    auto it = statements.find(sql);
    if (it == statements.end()) it = statements.emplace(std::string(sql), Statement{translations.get(sql), {}}).first;
    Statement& s = it->second;
    if (s.text->params != static_cast<int>(params.size())) throw std::logic_error("wrong number of SQL parameters");
    for (const auto& f : s.forms) {
      bool same = true;
      for (std::size_t i = 0; i < params.size() && same; ++i) same = f.types[i] == param_type(params[i]);
      if (same) return f;
    }
    Prepared p;
    p.name = "s" + std::to_string(++next_name);
    for (const auto& v : params) p.types.push_back(param_type(v));
    PgResult res(PQprepare(conn, p.name.c_str(), s.text->sql.c_str(), static_cast<int>(p.types.size()),
                           p.types.data()));
    if (PQresultStatus(res.r) != PGRES_COMMAND_OK) fail(conn, res.r);
    s.forms.push_back(std::move(p));
    return s.forms.back();
  }
};

Value column_value(PGresult* res, int row, int col, Oid type) {
  if (PQgetisnull(res, row, col)) return nullptr;
  const char* p = PQgetvalue(res, row, col);
  const int len = PQgetlength(res, row, col);
  switch (type) {
    case kBool: return std::int64_t{p[0] == 't' ? 1 : 0};
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid: {
      std::int64_t v = 0;
      std::from_chars(p, p + len, v);
      return v;
    }
    case kFloat4:
    case kFloat8: return std::strtod(p, nullptr);
    case kNumeric: {
      // SUM of integers comes back as numeric: whole numbers read as SQLite gives them.
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(p, p + len, v);
      if (ec == std::errc{} && end == p + len) return v;
      return std::strtod(p, nullptr);
    }
    default: return std::string(p, static_cast<std::size_t>(len));
  }
}

std::atomic<std::uint64_t> next_serial{1};

PGconn* connect(const std::string& url) {
  PGconn* c = PQconnectdb(url.c_str());
  if (!c) throw std::runtime_error("cannot connect to PostgreSQL: out of memory");
  if (PQstatus(c) != CONNECTION_OK) {
    std::string msg = "cannot connect to PostgreSQL: " + trimmed_error(PQerrorMessage(c));
    PQfinish(c);
    throw std::runtime_error(msg);
  }
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);  // "relation exists, skipping" and the like
  // Text that sorts and compares as SQLite's does; times as UTC should any be formatted.
  PgResult res(PQexec(c, "SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'"));
  if (PQresultStatus(res.r) != PGRES_COMMAND_OK) {
    std::string msg = "PostgreSQL: " + trimmed_error(PQresultErrorMessage(res.r));
    PQfinish(c);
    throw std::runtime_error(msg);
  }
  return c;
}

// A random pause that grows with the runs, so that colliders spread out.
void backoff(int attempt) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  const int cap = std::min(1 << std::min(attempt, 6), 50);
  std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % (cap * 1000)));
}

void migrate_postgres(Connection& c) {
  const int known = schema_version();
  const int first = static_cast<int>(migrations().size());
  // One migrator at a time for this schema, across processes: the lock ends with the transaction.
  const char* lock = "SELECT pg_advisory_xact_lock(hashtext('sorvanel schema ' || current_schema()))";
  auto version = [&]() -> int {
    PgResult res(PQexec(c.conn, "SELECT version FROM schema_version"));
    if (PQresultStatus(res.r) != PGRES_TUPLES_OK) fail(c.conn, res.r);
    return PQntuples(res.r) ? std::atoi(PQgetvalue(res.r, 0, 0)) : 0;
  };
  auto step = [&](const std::string& name, auto&& body) {
    c.run("BEGIN");
    try {
      c.run(lock);
      body();
      c.run("COMMIT");
    } catch (const std::exception& e) {
      PgResult r(PQexec(c.conn, "ROLLBACK"));
      throw std::runtime_error("schema step " + name + " failed: " + e.what());
    }
  };
  auto has_table = [&] {
    PgResult res(PQexec(c.conn, "SELECT to_regclass('schema_version') IS NOT NULL"));
    if (PQresultStatus(res.r) != PGRES_TUPLES_OK) fail(c.conn, res.r);
    return PQgetvalue(res.r, 0, 0)[0] == 't';
  };
  // Refused before anything is written.
  if (has_table()) {
    const int found = version();
    if (found > known) throw std::runtime_error(newer_schema_message(found, known));
  }
  step("1 (starting schema)", [&] {
    if (has_table()) {
      const int found = version();
      if (found > known) throw std::runtime_error(newer_schema_message(found, known));
      return;
    }
    c.run(postgres_start_schema());
    c.run(("CREATE TABLE schema_version (version BIGINT NOT NULL); INSERT INTO schema_version VALUES (" +
           std::to_string(first) + ")")
              .c_str());
  });
  const Dialect dialect{Engine::postgres};
  const auto shared = shared_migrations();
  for (std::size_t i = 0; i < shared.size(); ++i) {
    const int level = first + static_cast<int>(i) + 1;
    step(std::to_string(level) + " (" + shared[i].name + ")", [&] {
      if (version() >= level) return;
      c.run(dialect.expand(shared[i].sql).c_str());
      c.run(("UPDATE schema_version SET version = " + std::to_string(level)).c_str());
    });
  }
}

class PostgresDatabase final : public Database {
 public:
  explicit PostgresDatabase(std::string url) : url_(std::move(url)), serial_(next_serial++) {
    auto first = std::make_unique<Connection>();
    first->conn = connect(url_);
    migrate_postgres(*first);
    std::lock_guard lock(connections_mutex_);
    by_thread_.emplace(std::this_thread::get_id(), first.get());
    owned_.push_back(std::move(first));
  }

  std::vector<Row> query(std::string_view sql, const Params& params) override {
    std::vector<Row> rows;
    run(sql, params, [&](PGresult* res) {
      const int n = PQnfields(res);
      std::vector<std::string> names;
      std::vector<Oid> types;
      names.reserve(n);
      for (int i = 0; i < n; ++i) {
        names.emplace_back(PQfname(res, i));
        types.push_back(PQftype(res, i));
      }
      const int count = PQntuples(res);
      rows.reserve(count);
      const auto shared = std::make_shared<const std::vector<std::string>>(std::move(names));
      for (int r = 0; r < count; ++r) {
        std::vector<Value> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i) values.push_back(column_value(res, r, i, types[i]));
        rows.emplace_back(shared, std::move(values));
      }
    });
    return rows;
  }

  std::int64_t exec(std::string_view sql, const Params& params) override {
    std::int64_t changed = 0;
    run(sql, params, [&](PGresult* res) {
      const char* n = PQcmdTuples(res);
      if (n && *n) std::from_chars(n, n + std::strlen(n), changed);
    });
    return changed;
  }

  void transaction(const std::function<void()>& fn) override {
    Connection& c = connection();
    if (c.tx_depth > 0) {  // join the outer transaction
      fn();
      return;
    }
    for (int attempt = 1;; ++attempt) {
      // Every transaction shares one lock; a transaction run again after a collision takes
      // it alone, so that on a hot row the re-run cannot collide again with newcomers
      // (they wait for it) and each re-run makes progress.
      try {
        c.run(attempt == 1 ? kBeginShared : kBeginAlone);
      } catch (...) {
        end_failed(c);
        throw;
      }
      c.tx_depth = 1;
      c.retry_seen = false;
      bool retry = false;
      try {
        fn();
        if (PQtransactionStatus(c.conn) == PQTRANS_INERROR) {
          // fn caught a failed statement and went on; PostgreSQL has dropped the transaction.
          if (!c.retry_seen) throw std::runtime_error("postgres: a statement of the transaction failed");
          throw RetryError("postgres: serialization failure");
        }
        c.run("COMMIT");
        c.tx_depth = 0;
        return;
      } catch (const RetryError&) {
        retry = true;
      } catch (...) {
        end_failed(c);
        throw;
      }
      end_failed(c);
      if (retry && attempt >= kTries)
        throw BusyError(fmt::format("postgres: transaction still colliding after {} runs", kTries));
      backoff(attempt);
    }
  }

  const Dialect& dialect() const override {
    static const Dialect postgres{Engine::postgres};
    return postgres;
  }

 private:
  template <typename F>
  void run(std::string_view sql, const Params& params, F&& take) {
    Connection& c = connection();
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      if (auto* n = std::get_if<std::int64_t>(&v)) texts[i] = std::to_string(*n);
      else if (auto* d = std::get_if<double>(&v)) texts[i] = fmt::format("{}", *d);
      else if (auto* s = std::get_if<std::string>(&v)) {
        // libpq passes text NUL-terminated, and PostgreSQL text holds no NUL.
        if (s->find('\0') != std::string::npos) throw std::invalid_argument("text with a NUL character");
        values[i] = s->c_str();
        continue;
      } else {
        continue;  // NULL
      }
      values[i] = texts[i].c_str();
    }
    for (int attempt = 1;; ++attempt) {
      const Prepared& p = c.prepare(sql, params, translations_);
      PgResult res(PQexecPrepared(c.conn, p.name.c_str(), static_cast<int>(params.size()), values.data(), nullptr,
                                  nullptr, 0));
      const auto st = PQresultStatus(res.r);
      if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        take(res.r);
        return;
      }
      try {
        fail(c.conn, res.r);
      } catch (const RetryError&) {
        // Alone, the statement was rolled back whole and may simply run again.
        if (c.tx_depth > 0) {
          c.retry_seen = true;
          throw;
        }
        if (attempt >= kTries) throw BusyError("postgres: statement still colliding after several runs");
      }
      backoff(attempt);
    }
  }

  void end_failed(Connection& c) {
    c.tx_depth = 0;
    if (PQstatus(c.conn) == CONNECTION_OK && PQtransactionStatus(c.conn) != PQTRANS_IDLE) {
      PgResult r(PQexec(c.conn, "ROLLBACK"));
    }
  }

  Connection& connection() {
    // Serials are never reused, so an entry left by a destroyed database is never hit.
    thread_local std::uint64_t cached_serial = 0;
    thread_local Connection* cached = nullptr;
    if (cached_serial == serial_) {
      if (PQstatus(cached->conn) != CONNECTION_OK && cached->tx_depth == 0) reconnect(*cached);
      return *cached;
    }
    std::lock_guard lock(connections_mutex_);
    auto& slot = by_thread_[std::this_thread::get_id()];
    if (!slot) {
      auto c = std::make_unique<Connection>();
      c->conn = connect(url_);
      slot = c.get();
      owned_.push_back(std::move(c));
    }
    cached_serial = serial_;
    cached = slot;
    return *slot;
  }

  // A broken connection (the server restarted, the network dropped) is replaced on the next call.
  void reconnect(Connection& c) {
    PGconn* fresh = connect(url_);
    PQfinish(c.conn);
    c.conn = fresh;
    c.statements.clear();
    c.retry_seen = false;
  }

  std::string url_;
  const std::uint64_t serial_;
  Translations translations_;
  std::mutex connections_mutex_;
  std::unordered_map<std::thread::id, Connection*> by_thread_;
  std::vector<std::unique_ptr<Connection>> owned_;
};

}  // namespace

bool is_postgres_url(std::string_view url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Database> open_postgres(const std::string& url) {
  if (!is_postgres_url(url))
    throw std::runtime_error("--database: expected a postgresql:// URL");
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (!opts) {
    std::string msg = "--database: bad URL: " + trimmed_error(err ? err : "cannot be read");
    PQfreemem(err);
    throw std::runtime_error(msg);
  }
  PQconninfoFree(opts);
  return std::make_unique<PostgresDatabase>(url);
}

}  // namespace sv::store
