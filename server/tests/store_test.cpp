/*
 * Exercises the database layer against a real engine: typed values, parameter binding,
 * transactions, schema versions, stored keys and the order in which project stamps commit. A
 * StoreTest case starts on a fresh database with a scratch table t and speaks to it through db,
 * while database closes, reopens or duplicates the handle underneath. Handles from open_another()
 * play the part of other server processes, which is how collisions between transactions are
 * provoked. Engine differences are handled by branching on database.postgres() or by skipping. The
 * last cases build a whole App, which brings a database of its own, separate from the fixture's.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <condition_variable>
#include <thread>
#include <vector>

#include "store/migrations.hpp"
#include "store/server_keys.hpp"
#include "store/sqlite_database.hpp"
#include "support/app_fixture.hpp"
#include "sync/store.hpp"

namespace sv::store {
namespace {

using apptest::TempDir;

// Every test here runs on the engine the environment names (see app_fixture.hpp).
class StoreTest : public ::testing::Test {
 protected:
  // The dialect turns the {{...}} tokens into the engine's own column types, so one statement
  // serves both engines. The table is made outside the migrations and leaves the recorded version
  // alone. UNIQUE on name gives the constraint tests something to violate; rows with a NULL name
  // do not collide.
  void SetUp() override {
    db->exec(db->dialect().expand("CREATE TABLE t (id {{pk}}, name TEXT UNIQUE, n {{int}}, x {{real}})"));
  }
  // The schema version the database records.
  std::int64_t version() {
    // PostgreSQL keeps the number in a table, SQLite in the user_version field of the database
    // file.
    if (database.postgres()) return db->query_one("SELECT version FROM schema_version")->integer("version");
    return db->query_one("PRAGMA user_version")->integer("user_version");
  }
  // Declared before database, which needs the path to open; destruction runs the other way, so the
  // handle is closed before the folder is removed.
  TempDir dir;
  apptest::TestDatabase database{dir.path()};
  // The same object under a shorter name. Each -> looks up the current handle, so db stays usable
  // after reopen(), but holds null after close().
  apptest::TestDatabase& db = database;
};

TEST_F(StoreTest, OpensWithForeignKeysAndEverySchemaStep) {
  if (!database.postgres()) {
    EXPECT_EQ(db->query_one("PRAGMA journal_mode")->text("journal_mode"), "wal");
    EXPECT_EQ(db->query_one("PRAGMA foreign_keys")->integer("foreign_keys"), 1);
  }
  EXPECT_EQ(version(), schema_version());
  // The version is the number of steps in both lists together, so a step added to either raises it
  // by one.
  EXPECT_EQ(schema_version(), static_cast<int>(migrations().size() + shared_migrations().size()));
  // Foreign keys are enforced, not only declared.
  EXPECT_THROW(db->exec("INSERT INTO sessions (user_id, created_at, last_used_at, expires_at) VALUES (999, 0, 0, 0)"),
               ConstraintError);
}

TEST_F(StoreTest, ReopeningKeepsDataAndAppliesNothingTwice) {
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string("kept")});
  // Opens the same file or the same schema again, so the row must survive a second pass through
  // the opening code.
  database.reopen();
  EXPECT_EQ(db->query_one("SELECT name FROM t")->text("name"), "kept");
  EXPECT_EQ(version(), schema_version());
}

TEST_F(StoreTest, ADatabaseOfANewerSchemaIsRefusedAndLeftAsItWas) {
  const std::int64_t newer = schema_version() + 1;
  if (database.postgres()) db->exec("UPDATE schema_version SET version = ?", {newer});
  else db->exec("PRAGMA user_version = " + std::to_string(newer));
  database.close();
  try {
    // The old handle is dropped before the new one is opened, so after the throw db holds null and
    // the checks below need connections of their own.
    database.reopen();
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    // Other failures to open may also be runtime errors; the word in the message tells the refusal
    // apart from them.
    EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
  }
  // Looked at from outside: the version stays, nothing was applied.
  if (database.postgres()) {
    // The URL carries this test's search_path, so the unqualified table name resolves to its own
    // schema. The value arrives as text, hence the comparison with a string.
    EXPECT_EQ(apptest::TestDatabase::admin_value(database.url(), "SELECT version FROM schema_version"),
              std::to_string(newer));
  } else {
    sqlite3* raw = nullptr;
    // Read-only and past the store's own opening code, so that looking cannot itself change the
    // version.
    ASSERT_EQ(sqlite3_open_v2((dir.path() / "sorvanel.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(st, 0), newer);
    sqlite3_finalize(st);
    sqlite3_close_v2(raw);
  }
}

TEST_F(StoreTest, ValuesComeBackTypedAsSQLiteAnswersThem) {
  const std::int64_t big = 1798000000000LL * 1000;  // past 32 bits, and past 2^53 / 1000
  db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", {std::string("a"), big, 0.5});
  db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", {std::string("b"), std::int64_t{2}, 1.0});
  // Grouping by name gives one group for a and one for b, and LIMIT 1 keeps a's: count 1, sum big,
  // average 0.5. PostgreSQL natively answers SUM over BIGINT as numeric and comparisons as
  // boolean, yet callers must see integers on both engines.
  auto r = db->query_one(
      "SELECT COUNT(*) AS c, SUM(n) AS s, AVG(x) AS a, MAX(n) AS m, (1 = 1) AS yes, (1 = 2) AS no, "
      "CAST(? AS BIGINT) + 1 AS p, name || '!' AS t FROM t WHERE name = 'a' OR name = 'b' GROUP BY name "
      "ORDER BY name LIMIT 1",
      {big});
  ASSERT_TRUE(r);
  auto kind = [&](const char* c) { return r->at(c).index(); };
  // Positions of the alternatives inside Value; reordering that variant would break these checks.
  constexpr std::size_t kInt = 1, kReal = 2, kText = 3;
  EXPECT_EQ(kind("c"), kInt);
  EXPECT_EQ(kind("s"), kInt);
  EXPECT_EQ(r->integer("s"), big);
  EXPECT_EQ(kind("a"), kReal);
  EXPECT_DOUBLE_EQ(r->real("a"), 0.5);
  EXPECT_EQ(kind("m"), kInt);
  EXPECT_EQ(r->integer("yes"), 1);
  EXPECT_EQ(kind("yes"), kInt);
  EXPECT_EQ(r->integer("no"), 0);
  EXPECT_EQ(r->integer("p"), big + 1);
  EXPECT_EQ(kind("t"), kText);
  EXPECT_EQ(r->text("t"), "a!");
  // Integers bound as parameters compare and count as integers.
  EXPECT_EQ(db->query_one("SELECT SUM(n) AS s FROM t WHERE n >= ?", {std::int64_t{2}})->integer("s"), big + 2);
  // Only a's 0.5 lies below 0.75; b's 1.0 does not.
  EXPECT_EQ(db->query_one("SELECT name FROM t WHERE x < ?", {0.75})->text("name"), "a");
}

TEST_F(StoreTest, PlaceholdersInsideQuotesAreText) {
  // If the quoted question mark counted as a placeholder, there would be two of them for one
  // value, and the call would be refused.
  db->exec("INSERT INTO t (name, n) VALUES ('what?', ?)", {std::int64_t{7}});
  EXPECT_EQ(db->query_one("SELECT n FROM t WHERE name = 'what?' AND n = ?", {std::int64_t{7}})->integer("n"), 7);
}

TEST_F(StoreTest, RowAccessorsConvertAndReportMissingColumns) {
  db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", {std::string("a"), std::int64_t{42}, 2.5});
  // Nulls in all three columns, to show below how each accessor reads them.
  db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", {nullptr, nullptr, nullptr});
  auto rows = db->query("SELECT id, name, n, x FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].integer("n"), 42);
  // An integer column can be read as text and gives its decimal digits.
  EXPECT_EQ(rows[0].text("n"), "42");
  EXPECT_DOUBLE_EQ(rows[0].real("x"), 2.5);
  EXPECT_EQ(rows[0].opt_text("name"), "a");
  EXPECT_EQ(rows[0].opt_integer("n"), 42);
  EXPECT_TRUE(rows[1].is_null("name"));
  // The plain accessors read null as 0 or an empty string, so a caller who must tell null from
  // those values needs is_null() or the opt_ forms.
  EXPECT_EQ(rows[1].integer("n"), 0);
  EXPECT_EQ(rows[1].text("name"), "");
  EXPECT_EQ(rows[1].opt_text("name"), std::nullopt);
  EXPECT_EQ(rows[1].opt_integer("n"), std::nullopt);
  // A column that is not in the result throws instead of passing for null, so a misspelt name
  // shows up at once.
  EXPECT_THROW(rows[0].at("missing"), std::out_of_range);
  EXPECT_FALSE(db->query_one("SELECT id FROM t WHERE id = ?", {std::int64_t{99}}).has_value());
}

TEST_F(StoreTest, ExecCountsChangedRowsAndReturningGivesRows) {
  auto inserted = db->query("INSERT INTO t (name, n) VALUES (?, 1), (?, 1) RETURNING id",
                            {std::string("a"), std::string("b")});
  EXPECT_EQ(inserted.size(), 2u);
  // Both rows were inserted with n = 1, so two change; a statement that matches nothing reports 0
  // and is no error.
  EXPECT_EQ(db->exec("UPDATE t SET n = n + 1 WHERE n = ?", {std::int64_t{1}}), 2);
  EXPECT_EQ(db->exec("DELETE FROM t WHERE name = ?", {std::string("none")}), 0);
}

TEST_F(StoreTest, ValuesAreBoundNeverSpliced) {
  // Pasted into the statement, the quote and bracket would end the VALUES list early; bound, the
  // text is stored and compared character for character.
  const std::string hostile = "x'); DROP TABLE t; --";
  db->exec("INSERT INTO t (name) VALUES (?)", {hostile});
  EXPECT_EQ(db->query_one("SELECT name FROM t WHERE name = ?", {hostile})->text("name"), hostile);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 1);
}

// An index on a JSON field is written with the token and found by queries written with
// json_text(): both must give the engine the same expression.
TEST_F(StoreTest, AJsonFieldIndexServesJsonTextQueries) {
  const auto& d = db->dialect();
  // The expression stands in parentheses of its own, as an index on an expression requires. The
  // name column merely serves as a place to keep JSON text.
  db->exec(d.expand("CREATE INDEX t_day ON t ({{json_text(name,day)}})"));
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string(R"({"day":"2026-01-02"})")});
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string(R"({"other":1})")});
  const std::string j = d.json_text("name", "day");
  // Dates written year first sort as text in calendar order, so 2026-01-02 passes. The object
  // without the field yields NULL, which fails this comparison and is what the next query counts.
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t WHERE " + j + " >= ?", {std::string("2026-01-01")})->integer("c"), 1);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t WHERE " + j + " IS NULL")->integer("c"), 1);
  if (!database.postgres()) {
    // SQLite uses an expression index only when the query repeats the indexed expression, so
    // finding the index name in the plan proves that the two forms agree.
    const auto plan = db->query_one("EXPLAIN QUERY PLAN SELECT id FROM t WHERE " + j + " = ?", {std::string("x")});
    EXPECT_NE(plan->text("detail").find("t_day"), std::string::npos) << plan->text("detail");
  }
  // A missing argument, a missing bracket, a space in the column and a quote in the field: each
  // must throw rather than reach the SQL.
  for (const char* bad : {"{{json_text(name)}}", "{{json_text(name,day}}", "{{json_text(na me,day)}}",
                          "{{json_text(name,da'y)}}"})
    EXPECT_THROW(d.expand(bad), std::logic_error) << bad;
}

// for_each refills one row: every value must be the row's own, whatever the row before held
// (a long text, then a short one, then none).
TEST_F(StoreTest, ForEachHandsOutEachRowWhole) {
  // Each column moves between value and null in both directions, and the last name is empty text
  // right after a null, which must not come back as null.
  const std::vector<std::vector<Value>> rows = {{std::string("a long first name"), std::int64_t{1}, nullptr},
                                               {std::string("b"), nullptr, 2.5},
                                               {nullptr, std::int64_t{2}, nullptr},
                                               {std::string(""), std::int64_t{3}, 0.5}};
  for (const auto& r : rows) db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", r);
  std::vector<std::vector<Value>> seen;
  // values() is copied into seen because the row is refilled for the next call; keeping references
  // to it would show later data.
  db->for_each("SELECT name, n, x FROM t ORDER BY id", {}, [&](const Row& r) { seen.push_back(r.values()); });
  EXPECT_EQ(seen, rows);
  // Nothing to hand out: fn is never called.
  db->for_each("SELECT name FROM t WHERE id < 0", {}, [&](const Row&) { ADD_FAILURE(); });
}

TEST_F(StoreTest, RejectsMoreThanOneStatementAndWrongParameterCounts) {
  // A second statement is refused, while a lone trailing semicolon is accepted. The count at the
  // end also shows that t was not dropped.
  EXPECT_THROW(db->exec("DELETE FROM t; DROP TABLE t"), std::logic_error);
  EXPECT_NO_THROW(db->exec("DELETE FROM t;"));
  EXPECT_THROW(db->exec("INSERT INTO t (name) VALUES (?)", {}), std::logic_error);
  EXPECT_THROW(db->exec("INSERT INTO t (name) VALUES (?)", {std::string("a"), std::string("b")}), std::logic_error);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 0);
}

TEST_F(StoreTest, ConstraintViolationsHaveTheirOwnType) {
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string("same")});
  // The same type as for the broken foreign key above, whichever engine reports it, so callers can
  // catch it without knowing the engine.
  EXPECT_THROW(db->exec("INSERT INTO t (name) VALUES (?)", {std::string("same")}), ConstraintError);
}

TEST_F(StoreTest, TransactionCommitsOrRollsBackWholeAndRethrows) {
  db->transaction([&] {
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("a")});
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("b")});
  });
  EXPECT_THROW(db->transaction([&] {
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("c")});
    // The transaction sees its own write.
    EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 3);
    // The caller must receive this very exception after the rollback; the count then falls from 3
    // back to the two committed rows.
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 2);
  // The failed statement inside rolls back everything before it as well.
  EXPECT_THROW(db->transaction([&] {
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("d")});
    // The name a was committed by the first transaction, so this insert breaks the UNIQUE rule and
    // takes d with it.
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("a")});
  }),
               ConstraintError);
  EXPECT_FALSE(db->query_one("SELECT id FROM t WHERE name = 'd'").has_value());
}

TEST_F(StoreTest, NestedTransactionsJoinTheOuterOne) {
  EXPECT_THROW(db->transaction([&] {
    // The inner call returns normally but must not commit by itself: if it did, its row would
    // outlive the outer failure and the count would be 1.
    db->transaction([&] { db->exec("INSERT INTO t (name) VALUES (?)", {std::string("inner")}); });
    throw std::runtime_error("outer fails");
  }),
               std::runtime_error);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 0);
}

TEST_F(StoreTest, ConcurrentWritersAndReadersLoseNothing) {
  const std::int64_t counter =
      db->query_one("INSERT INTO t (name, n) VALUES ('counter', 0) RETURNING id")->integer("id");
  constexpr int kThreads = 8, kRounds = 150;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop goes on changing it; the rest may be captured by
    // reference since all threads are joined before the function ends.
    threads.emplace_back([&, i] {
      try {
        for (int k = 0; k < kRounds; ++k) {
          // Read-modify-write: lost updates would show in the total.
          db->transaction([&] {
            // Read inside the function, so a run that is repeated after a collision starts from
            // the fresh value and not from an outdated one.
            auto n = db->query_one("SELECT n FROM t WHERE id = ?", {counter})->integer("n");
            db->exec("UPDATE t SET n = ? WHERE id = ?", {n + 1, counter});
          });
          db->exec("INSERT INTO t (name) VALUES (?)", {"w" + std::to_string(i) + "-" + std::to_string(k)});
          if (db->query("SELECT n FROM t WHERE id = ?", {counter}).size() != 1) failed = true;
        }
      } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole test process.
        ADD_FAILURE() << e.what();
        failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  // 8 threads of 150 rounds make 1200 increments, and with the counter's own row the table holds
  // 1201 rows.
  EXPECT_EQ(db->query_one("SELECT n FROM t WHERE id = ?", {counter})->integer("n"), kThreads * kRounds);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 1 + kThreads * kRounds);
}

TEST_F(StoreTest, ServerKeyIsMadeOnceAndKept) {
  const std::string a = server_key(*db, "codes");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(server_key(*db, "codes"), a);
  EXPECT_NE(server_key(*db, "urls"), a);
  // After a reopen the key can only come from the database, not from the old handle's memory.
  database.reopen();
  EXPECT_EQ(server_key(*db, "codes"), a);
}

TEST_F(StoreTest, ServerKeyIsMadeOnceByProcessesStartingTogether) {
  auto other = database.open_another();
  std::string mine, theirs;
  // Both handles may find no key and make one at the same moment; the one that comes second must
  // return the stored key, not its own.
  std::thread t([&] { theirs = server_key(*other, "together"); });
  mine = server_key(*db, "together");
  t.join();
  EXPECT_EQ(mine.size(), 32u);
  EXPECT_EQ(mine, theirs);
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS c FROM server_keys WHERE name = 'together'")->integer("c"), 1);
}

// Another process changes the row between this transaction's read and its write: on
// PostgreSQL the write fails to serialize and the whole function runs again.
TEST_F(StoreTest, ACollidingTransactionRunsAgainAndThenGivesUpAsBusy) {
  if (!database.postgres()) GTEST_SKIP() << "SQLite runs one write transaction at a time: nothing collides";
  const std::int64_t id = db->query_one("INSERT INTO t (name, n) VALUES ('row', 0) RETURNING id")->integer("id");
  auto other = database.open_another();
  int runs = 0;
  db->transaction([&] {
    ++runs;
    const auto n = db->query_one("SELECT n FROM t WHERE id = ?", {id})->integer("n");
    // Only the first run is disturbed. It read 0, the other handle commits 10, and writing 1
    // fails; the second run reads 10 and writes 11.
    if (runs == 1) other->exec("UPDATE t SET n = n + 10 WHERE id = ?", {id});
    db->exec("UPDATE t SET n = ? WHERE id = ?", {n + 1, id});
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(db->query_one("SELECT n FROM t WHERE id = ?", {id})->integer("n"), 11);  // both changes kept

  runs = 0;
  EXPECT_THROW(db->transaction([&] {
    ++runs;
    const auto n = db->query_one("SELECT n FROM t WHERE id = ?", {id})->integer("n");
    // Now every run is disturbed, so no retry can succeed. This must come before the transaction's
    // own UPDATE: after it the row would be locked, and this thread would wait for itself.
    other->exec("UPDATE t SET n = n + 10 WHERE id = ?", {id});
    db->exec("UPDATE t SET n = ? WHERE id = ?", {n + 1, id});
  }),
               BusyError);
  EXPECT_GT(runs, 1);
  // The other handle's additions commit each time and this transaction's never do: after 3 runs,
  // for example, the value is 41.
  EXPECT_EQ(db->query_one("SELECT n FROM t WHERE id = ?", {id})->integer("n"), 11 + 10 * runs);
}

TEST_F(StoreTest, ABrokenConnectionIsReplacedOnTheNextCall) {
  if (!database.postgres()) GTEST_SKIP() << "SQLite's connections are files, not sessions that can drop";
  // Identifies the server process behind the connection, so a different number later proves that a
  // new connection was made.
  const std::string pid = db->query_one("SELECT pg_backend_pid() AS p")->text("p");
  apptest::TestDatabase::admin_value(database.url(), "SELECT pg_terminate_backend(" + pid + ")");
  // The call that finds it broken fails: whether its statement ran is unknown.
  EXPECT_ANY_THROW(db->exec("INSERT INTO t (name) VALUES ('lost?')"));
  EXPECT_NE(db->query_one("SELECT pg_backend_pid() AS p")->text("p"), pid);
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string("after")});
  EXPECT_EQ(db->query_one("SELECT COUNT(*) AS c FROM t WHERE name = 'after'")->integer("c"), 1);
}

// A writer that takes a project's next stamp while another's transaction holding an
// earlier one is still open must not commit first: a pull in between would move its
// cursor past the earlier stamp and never hand that change out.
TEST_F(StoreTest, StampsOfAProjectCommitInTheirOrder) {
  // Its database is not the fixture's: d and other below are two handles on the app's data, and db
  // plays no part.
  apptest::App app;
  auto owner = app.sign_in("09121111111");
  const std::int64_t project = std::stoll(app.create_project(owner));
  store::Database& d = app.db();
  const std::int64_t user = d.query_one("SELECT id FROM users")->integer("id");
  auto other = app.database().open_another();

  // Guards the three flags. The stamps need no lock, as they are read only after both threads have
  // been joined.
  std::mutex m;
  std::condition_variable cv;
  bool first_written = false, release = false, second_done = false;
  std::int64_t first_stamp = 0, second_stamp = 0;
  const std::string first_id = sync::new_record_id(), second_id = sync::new_record_id();

  std::thread first([&] {
    d.transaction([&] {
      auto w = sync::upsert_record(d, project, user, 1, "equipment", first_id, {{"name", "a"}});
      EXPECT_TRUE(w.accepted()) << w.message;
      if (w.record) first_stamp = w.record->stamp;
      // Taken after the write, so first_written means that the stamp is already assigned. The wait
      // lets go of m but keeps the transaction open until release is set.
      std::unique_lock lock(m);
      first_written = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  });
  {
    // The second writer starts only now, which makes certain that the earlier stamp belongs to the
    // first.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return first_written; });
  }
  std::thread second([&] {
    other->transaction([&] {
      auto w = sync::upsert_record(*other, project, user, 2, "equipment", second_id, {{"name", "b"}});
      EXPECT_TRUE(w.accepted()) << w.message;
      if (w.record) second_stamp = w.record->stamp;
    });
    // Reached only once transaction() has returned, so second_done means committed and not merely
    // written.
    std::lock_guard lock(m);
    second_done = true;
  });
  // Time enough for a writer that does not wait to commit and be noticed; one that waits properly
  // is still blocked afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto newest = [&] {
    return other->query_one("SELECT COALESCE(MAX(stamp), 0) AS s FROM synced_records WHERE project_id = ?", {project})
        ->integer("s");
  };
  {
    std::lock_guard lock(m);
    // EXPECT and not ASSERT: returning here would destroy threads that are still joinable, which
    // ends the process.
    EXPECT_FALSE(second_done) << "a later stamp committed while an earlier one was still open";
  }
  EXPECT_EQ(newest(), 0);  // a pull now hands out nothing and keeps its cursor
  {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
  first.join();
  second.join();
  EXPECT_LT(first_stamp, second_stamp);
  // Both changes must be there once the first writer lets go, in the order in which their stamps
  // were taken.
  auto rows = other->query("SELECT id FROM synced_records WHERE project_id = ? AND stamp > 0 ORDER BY stamp", {project});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text("id"), first_id);
  EXPECT_EQ(rows[1].text("id"), second_id);
}

TEST(StoredText, ANulCharacterIsRefusedOnEveryEngine) {
  apptest::App app;
  auto t = app.sign_in("09121111111");
  // The explicit lengths keep the NULs, which a plain C string would lose. The three letters take
  // six bytes, so 8 takes in the written NUL and the literal's terminator as well.
  for (const std::string& name : {std::string("رضا\0", 8), std::string("\0", 1)}) {
    auto r = app.call("PATCH", "/api/v1/auth/me", {{"display_name", name}}, t.token);
    EXPECT_EQ(r.status, 400);
    // The reason is checked too, since a 400 for some other cause would otherwise pass.
    EXPECT_NE(r.detail().find("تهی"), std::string::npos) << r.detail();
  }
  // A backslash before "u0000" is text, not an escape.
  auto ok = app.call("PATCH", "/api/v1/auth/me", {{"display_name", "a\\u0000"}}, t.token);
  EXPECT_EQ(ok.status, 200) << ok.detail();
  // The seven characters must be stored unchanged. JSON doubles the backslash on the way, so a
  // bare search of the request body for the escape would refuse this name wrongly.
  EXPECT_EQ(app.db().query_one("SELECT display_name FROM users")->text("display_name"), "a\\u0000");
}

}  // namespace
}  // namespace sv::store
