// The two measuring sides of bench/sync-throughput.sh, on the same push bodies:
//
//   sync-bench-sqlite http PORT TOKEN PROJECT PAYLOAD...
//     pushes each payload file (one push body {"changes": [...]}) to the server on
//     127.0.0.1:PORT over one keep-alive connection, then pulls every row in pages of
//     500, as a device does (all 16 entities asked for);
//   sync-bench-sqlite bare DB_FILE PAYLOAD...
//     inserts the same rows into one bare SQLite table, a transaction per payload, and
//     reads them back in pages of 500, with the server's pragmas (the storage ceiling);
//   sync-bench-sqlite bare-pg URL PAYLOAD...
//     the same on PostgreSQL through libpq: prepared statements, a transaction per payload.
//
// Each prints one JSON object: the median time of one push (or one batch insert) and
// the rows per second of both phases.
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Works on a copy and, for an even count, returns the upper of the two middle values: of four
// samples, the third. The vector must not be empty; main ensures that by asking for at least one
// payload in every mode.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Has to cover each entity found in the payloads, or the pull brings back fewer rows than were
// pushed and the count check in over_http ends the run.
constexpr const char* kAllEntities =
    "attendance,material_movement,inventory_item,photo,cash_transaction,hse_event,checklist_run,equipment_log,"
    "ppe_issue,tbm_log,ncr,equipment,checklist_template,work_log,consignment,stock_count";

// Pushes the payloads one by one, then follows the pull cursor from 0 until the server reports no
// more. The project has to be empty at the start: a pull from 0 also brings rows that were there
// before, and the final comparison of pulled and pushed rows would fail.
int over_http(int argc, char** argv) {
  const auto port = static_cast<unsigned short>(std::stoi(argv[2]));
  const std::string token = argv[3], project = argv[4];
  std::vector<std::string> bodies;
  // Read into memory ahead of the pushes, so file access stays out of the timings.
  for (int i = 5; i < argc; ++i) bodies.push_back(read_file(argv[i]));

  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  stream.socket().set_option(boost::asio::ip::tcp::no_delay(true));
  // Shared by all exchanges on this connection, because a read may leave bytes in it that belong
  // to what follows.
  boost::beast::flat_buffer buffer;
  auto exchange = [&](http::verb verb, const std::string& target, const std::string* body) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token);
    if (body) {
      req.set(http::field::content_type, "application/json");
      req.body() = *body;
    }
    req.prepare_payload();
    http::write(stream, req);
    http::response_parser<http::string_body> parser;
    // The limit has to be raised before the read, since a page of 500 rows can be larger than the
    // parser's default allows.
    parser.body_limit(256 * 1024 * 1024);
    http::read(stream, buffer, parser);
    auto res = parser.release();
    if (res.result_int() != 200)
      throw std::runtime_error(target + " answered " + std::to_string(res.result_int()) + ": " +
                               res.body().substr(0, 200));
    return res.body();
  };

  std::vector<double> push_seconds;
  std::size_t pushed = 0;
  for (const auto& body : bodies) {
    const auto t0 = Clock::now();
    std::string answer = exchange(http::verb::post, "/api/v1/projects/" + project + "/sync/push", &body);
    // The clock stops before the answer is parsed, so the figure holds the request and the answer
    // but not the JSON work.
    push_seconds.push_back(seconds(Clock::now() - t0));
    // Held by value because the parsed document is a temporary that is gone after this line; a
    // reference into it would dangle.
    const auto results = nlohmann::json::parse(answer)["results"];
    // A record with any other status ends the run, as the push rate is meant to describe new rows
    // only.
    for (const auto& r : results)
      if (r["status"] != "created") throw std::runtime_error("a push did not create every record");
    pushed += results.size();
  }

  std::int64_t since = 0;
  std::size_t pages = 0, rows = 0;
  double pull_total = 0;
  // Answers are kept whole and parsed once the pull is over, at the price of holding all pages in
  // memory.
  std::vector<std::string> answers;
  while (true) {
    const std::string target = "/api/v1/projects/" + project + "/sync/pull?since=" + std::to_string(since) +
                               "&entities=" + kAllEntities + "&limit=500";
    const auto t0 = Clock::now();
    std::string answer = exchange(http::verb::get, target, nullptr);
    // The cursor and has_more close the answer; the rows are counted after the clock.
    const auto at = answer.rfind("\"cursor\":");
    const bool more = answer.compare(answer.size() - 16, 16, "\"has_more\":true}") == 0;
    // The 9 is the length of the key with its colon, and stoll stops at the first character that
    // is not a digit. The value becomes the since of the next request, so it is needed before the
    // loop can go on.
    since = std::stoll(answer.substr(at + 9));
    pull_total += seconds(Clock::now() - t0);
    // Moved only after the cursor and the has_more flag have been taken from it.
    answers.push_back(std::move(answer));
    ++pages;
    if (!more) break;
  }
  for (const auto& a : answers) {
    const auto page = nlohmann::json::parse(a);
    // The changes are grouped in lists, and the row count is the sum of their lengths: lists of
    // 300 and 200 make 500.
    for (const auto& list : page["changes"]) rows += list.size();
  }
  if (rows != pushed) throw std::runtime_error("pulled " + std::to_string(rows) + " rows of " + std::to_string(pushed));

  // The median rate divides the first payload's row count by the median push time, so it assumes
  // payloads of equal size: 500 rows at 20 ms give 25000 rows per second. The overall rate divides
  // all rows by the summed push times and holds for mixed sizes too.
  const double m = median(push_seconds);
  double push_total = 0;
  for (double s : push_seconds) push_total += s;
  std::printf(
      "{\"rows\": %zu, \"push_median_ms\": %.3f, \"push_rows_per_s\": %.0f, \"push_all_rows_per_s\": %.0f, "
      "\"pull_rows\": %zu, \"pull_pages\": %zu, \"pull_ms\": %.3f, \"pull_rows_per_s\": %.0f}\n",
      pushed, m * 1000, bodies.empty() ? 0.0 : nlohmann::json::parse(bodies[0])["changes"].size() / m,
      pushed / push_total, rows, pages, pull_total * 1000, rows / pull_total);
  return 0;
}

// Accepts DONE and ROW next to OK, because the result of sqlite3_step passes through here as well.
// The message is the connection's latest error, so the check has to follow the failed call
// directly.
void check(sqlite3* db, int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The statement itself serves as the label, so a failure names the SQL that caused it.
void run(sqlite3* db, const char* sql) { check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), sql); }

// Owns its strings. Both databases are handed pointers into them while inserting, so a row must
// outlive the execution of its insert.
struct Row {
  std::string id, entity, data;
  std::int64_t client_rev;
};

// The rows as the server stores them: the fields as JSON text, prepared up front.
std::vector<std::vector<Row>> load_batches(int argc, char** argv) {
  std::vector<std::vector<Row>> batches;
  // Payloads start at index 3, after the mode and the database file or URL.
  for (int i = 3; i < argc; ++i) {
    auto body = nlohmann::json::parse(read_file(argv[i]));
    std::vector<Row> batch;
    // The fields object is written back to JSON text here, before any clock runs. A change without
    // client_rev gets 0, while one without an id or entity throws.
    for (const auto& c : body["changes"])
      batch.push_back({c["id"].get<std::string>(), c["entity"].get<std::string>(), c["fields"].dump(),
                       c.value("client_rev", std::int64_t{0})});
    batches.push_back(std::move(batch));
  }
  return batches;
}

// Shared by both databases so that their figures are worked out alike. batch_rows is the size of
// the first batch and goes with the median; rows covers all batches and goes with the total time.
void print_bare(std::int64_t rows, const std::vector<double>& batch_seconds, std::size_t batch_rows,
                std::int64_t read, double read_total) {
  const double m = median(batch_seconds);
  double insert_total = 0;
  for (double s : batch_seconds) insert_total += s;
  std::printf(
      "{\"rows\": %lld, \"insert_median_ms\": %.3f, \"insert_rows_per_s\": %.0f, \"insert_all_rows_per_s\": %.0f, "
      "\"read_rows\": %lld, \"read_ms\": %.3f, \"read_rows_per_s\": %.0f}\n",
      static_cast<long long>(rows), m * 1000, batch_rows / m, rows / insert_total, static_cast<long long>(read),
      read_total * 1000, read / read_total);
}

// On success the result is handed back and the caller must clear it. On failure it is cleared
// here, after the message is copied, because the message text lives inside the result. A null
// result counts as a failure too, since libpq reports it as a fatal error.
PGresult* pg_check(PGconn* c, PGresult* r, const char* what) {
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::string msg = std::string(what) + ": " + PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(msg);
  }
  return r;
}

void pg_run(PGconn* c, const char* sql) { PQclear(pg_check(c, PQexec(c, sql), sql)); }

int bare_pg(int argc, char** argv) {
  const auto batches = load_batches(argc, argv);
  PGconn* c = PQconnectdb(argv[2]);
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(std::string("cannot connect: ") + PQerrorMessage(c));
  // Swallows notices, such as the one PostgreSQL sends when the table to drop does not exist;
  // otherwise libpq prints them to stderr.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  // Lets the benchmark run repeatedly on one database. The table must exist again before the
  // statements below are prepared against it.
  pg_run(c, "DROP TABLE IF EXISTS bare");
  pg_run(c,
         "CREATE TABLE bare (id TEXT PRIMARY KEY, project_id BIGINT NOT NULL, entity TEXT NOT NULL, "
         "data TEXT NOT NULL, rev BIGINT NOT NULL, client_rev BIGINT NOT NULL, deleted BIGINT NOT NULL, "
         "updated_at BIGINT NOT NULL, updated_by BIGINT, stamp BIGINT NOT NULL)");
  // Serves the paging query: with project_id fixed, the index yields rows past a stamp already in
  // order. Each insert pays for keeping it up to date.
  pg_run(c, "CREATE UNIQUE INDEX bare_stamp ON bare (project_id, stamp)");
  // The parameter types are left to the server, which infers them from the columns, so numbers can
  // be sent as text.
  PQclear(pg_check(c,
                   PQprepare(c, "ins",
                             "INSERT INTO bare (id, project_id, entity, data, rev, client_rev, deleted, updated_at, "
                             "updated_by, stamp) VALUES ($1, 1, $2, $3, $4, $5, 0, $6, 1, $7)",
                             0, nullptr),
                   "prepare insert"));
  PQclear(pg_check(c,
                   PQprepare(c, "page",
                             "SELECT entity, id, data, rev, client_rev, deleted, updated_at, stamp FROM bare "
                             "WHERE project_id = 1 AND stamp > $1 ORDER BY stamp LIMIT 500",
                             0, nullptr),
                   "prepare page"));
  std::vector<double> batch_seconds;
  // Counts on across batches, so stamps run 1, 2, 3 and so on without a repeat, as the unique
  // index requires. The same number also fills rev.
  std::int64_t stamp = 0, rows = 0;
  for (const auto& batch : batches) {
    const auto t0 = Clock::now();
    pg_run(c, "BEGIN");
    for (const Row& r : batch) {
      ++stamp;
      // Named strings, because the parameter array keeps only pointers and the text must still
      // exist when the statement is executed.
      const std::string rev = std::to_string(stamp), crev = std::to_string(r.client_rev),
                        at = std::to_string(1798000000000 + stamp);
      // In the order of $1 to $7; the running number appears twice, as rev in $4 and as stamp in
      // $7. With no lengths or formats given, libpq takes each value as null-terminated text.
      const char* v[7] = {r.id.c_str(), r.entity.c_str(), r.data.c_str(), rev.c_str(), crev.c_str(), at.c_str(),
                          rev.c_str()};
      // Each row is a round trip of its own to the server, which is part of what this mode
      // measures.
      PQclear(pg_check(c, PQexecPrepared(c, "ins", 7, v, nullptr, nullptr, 0), "insert"));
      ++rows;
    }
    // Inside the timed span, so the batch time includes making the transaction durable as the
    // server is configured to.
    pg_run(c, "COMMIT");
    batch_seconds.push_back(seconds(Clock::now() - t0));
  }
  std::int64_t since = 0, read = 0;
  std::vector<std::string> held;
  const auto read_start = Clock::now();
  while (true) {
    const std::string s = std::to_string(since);
    const char* v[1] = {s.c_str()};
    PGresult* r = pg_check(c, PQexecPrepared(c, "page", 1, v, nullptr, nullptr, 0), "page");
    const int n = PQntuples(r);
    // Drops the previous page's text, so one page at most is held at a time.
    held.clear();
    for (int i = 0; i < n; ++i) {
      for (int col = 0; col < 3; ++col) held.emplace_back(PQgetvalue(r, i, col), PQgetlength(r, i, col));
      // The volatile target keeps the compiler from dropping the number conversions, whose cost
      // belongs to the read.
      volatile std::int64_t sink = std::atoll(PQgetvalue(r, i, 3)) + std::atoll(PQgetvalue(r, i, 4)) +
                                   std::atoll(PQgetvalue(r, i, 5)) + std::atoll(PQgetvalue(r, i, 6));
      (void)sink;
      // Rows come ordered by stamp, so after the loop this is the page's highest stamp and the
      // next page starts right behind it.
      since = std::atoll(PQgetvalue(r, i, 7));
    }
    PQclear(r);
    read += n;
    // A short page is the last one. With exactly 1000 rows, two full pages are followed by an
    // empty third, which ends the loop and adds nothing to the count.
    if (n < 500) break;
  }
  const double read_total = seconds(Clock::now() - read_start);
  PQfinish(c);
  print_bare(rows, batch_seconds, batches.front().size(), read, read_total);
  return 0;
}

// Follows the same steps as bare_pg, but inside this process. It creates the table without
// dropping one first, so the file must not already hold a table named bare.
int bare(int argc, char** argv) {
  const auto batches = load_batches(argc, argv);

  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) throw std::runtime_error("cannot open database");
  run(db, "PRAGMA journal_mode = WAL");
  // In WAL mode this leaves syncing to the checkpoints instead of doing it at each commit, so the
  // insert times depend on it.
  run(db, "PRAGMA synchronous = NORMAL");
  run(db,
      "CREATE TABLE bare (id TEXT PRIMARY KEY, project_id INTEGER NOT NULL, entity TEXT NOT NULL, "
      "data TEXT NOT NULL, rev INTEGER NOT NULL, client_rev INTEGER NOT NULL, deleted INTEGER NOT NULL, "
      "updated_at INTEGER NOT NULL, updated_by INTEGER, stamp INTEGER NOT NULL)");
  run(db, "CREATE UNIQUE INDEX bare_stamp ON bare (project_id, stamp)");

  sqlite3_stmt* insert = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "INSERT INTO bare (id, project_id, entity, data, rev, client_rev, deleted, updated_at, "
                           "updated_by, stamp) VALUES (?, 1, ?, ?, ?, ?, 0, ?, 1, ?)",
                           -1, &insert, nullptr),
        "prepare insert");
  std::vector<double> batch_seconds;
  std::int64_t stamp = 0, rows = 0;
  for (const auto& batch : batches) {
    const auto t0 = Clock::now();
    // Takes the write lock at the start instead of at the first insert.
    run(db, "BEGIN IMMEDIATE");
    for (const Row& r : batch) {
      ++stamp;
      // Parameters count from 1. SQLITE_STATIC makes SQLite use the row's own memory without
      // copying, which works because the batch outlives the step below.
      sqlite3_bind_text(insert, 1, r.id.data(), static_cast<int>(r.id.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, r.entity.data(), static_cast<int>(r.entity.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, r.data.data(), static_cast<int>(r.data.size()), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, stamp);
      sqlite3_bind_int64(insert, 5, r.client_rev);
      sqlite3_bind_int64(insert, 6, 1798000000000 + stamp);
      sqlite3_bind_int64(insert, 7, stamp);
      check(db, sqlite3_step(insert), "insert");
      // Needed before the next row can be bound. The old bindings survive a reset, but all seven
      // are overwritten before the next step.
      sqlite3_reset(insert);
      ++rows;
    }
    run(db, "COMMIT");
    batch_seconds.push_back(seconds(Clock::now() - t0));
  }

  sqlite3_stmt* page = nullptr;
  check(db,
        sqlite3_prepare_v2(db,
                           "SELECT entity, id, data, rev, client_rev, deleted, updated_at, stamp FROM bare "
                           "WHERE project_id = 1 AND stamp > ? ORDER BY stamp LIMIT 500",
                           -1, &page, nullptr),
        "prepare page");
  std::int64_t since = 0, read = 0;
  std::vector<std::string> held;  // the columns copied out, as a reader would
  const auto read_start = Clock::now();
  while (true) {
    sqlite3_bind_int64(page, 1, since);
    std::int64_t n = 0;
    held.clear();
    int rc;
    while ((rc = sqlite3_step(page)) == SQLITE_ROW) {
      // Columns, unlike parameters, count from 0. The text is copied because SQLite's pointer is
      // valid only until the next step or reset.
      for (int c = 0; c < 3; ++c)
        held.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(page, c)),
                          static_cast<std::size_t>(sqlite3_column_bytes(page, c)));
      volatile std::int64_t sink = sqlite3_column_int64(page, 3) + sqlite3_column_int64(page, 4) +
                                   sqlite3_column_int64(page, 5) + sqlite3_column_int64(page, 6);
      (void)sink;
      since = sqlite3_column_int64(page, 7);
      ++n;
    }
    // The loop also ends on an error, so the code it stopped with is checked here; a finished page
    // gives DONE and passes.
    check(db, rc, "page");
    sqlite3_reset(page);
    read += n;
    if (n < 500) break;
  }
  const double read_total = seconds(Clock::now() - read_start);
  // Both statements go before the connection, since sqlite3_close refuses to close while one is
  // still open.
  sqlite3_finalize(insert);
  sqlite3_finalize(page);
  sqlite3_close(db);

  print_bare(rows, batch_seconds, batches.front().size(), read, read_total);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each limit asks for at least one payload: http has its first at index 5, the other two modes
    // at index 3. The medians and batches.front() rely on this.
    if (mode == "http" && argc > 5) return over_http(argc, argv);
    if (mode == "bare" && argc > 3) return bare(argc, argv);
    if (mode == "bare-pg" && argc > 3) return bare_pg(argc, argv);
    std::fprintf(stderr, "usage: %s http PORT TOKEN PROJECT PAYLOAD...\n       %s bare DB_FILE PAYLOAD...\n"
                 "       %s bare-pg URL PAYLOAD...\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sync-bench-sqlite: %s\n", e.what());
    return 1;
  }
}
