#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store/migrations.hpp"
#include "store/server_keys.hpp"
#include "store/sqlite_database.hpp"
#include "support/app_fixture.hpp"

namespace sv::store {
namespace {

using apptest::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_sqlite(dir.path() / "test.db");
    db->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, n INTEGER, x REAL)");
  }
  TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(StoreTest, OpensInWalModeWithForeignKeysAndEveryMigration) {
  EXPECT_EQ(db->query_one("PRAGMA journal_mode")->text("journal_mode"), "wal");
  EXPECT_EQ(db->query_one("PRAGMA foreign_keys")->integer("foreign_keys"), 1);
  EXPECT_EQ(db->query_one("PRAGMA user_version")->integer("user_version"),
            static_cast<std::int64_t>(migrations().size() + shared_migrations().size()));
  // Foreign keys are enforced, not only declared.
  EXPECT_THROW(db->exec("INSERT INTO sessions (user_id, created_at, last_used_at, expires_at) VALUES (999, 0, 0, 0)"),
               ConstraintError);
}

TEST_F(StoreTest, ReopeningKeepsDataAndAppliesNothingTwice) {
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string("kept")});
  db.reset();
  db = open_sqlite(dir.path() / "test.db");
  EXPECT_EQ(db->query_one("SELECT name FROM t")->text("name"), "kept");
  EXPECT_EQ(db->query_one("PRAGMA user_version")->integer("user_version"),
            static_cast<std::int64_t>(migrations().size() + shared_migrations().size()));
}

TEST_F(StoreTest, RowAccessorsConvertAndReportMissingColumns) {
  db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", {std::string("a"), std::int64_t{42}, 2.5});
  db->exec("INSERT INTO t (name, n, x) VALUES (?, ?, ?)", {nullptr, nullptr, nullptr});
  auto rows = db->query("SELECT id, name, n, x FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].integer("n"), 42);
  EXPECT_EQ(rows[0].text("n"), "42");
  EXPECT_DOUBLE_EQ(rows[0].real("x"), 2.5);
  EXPECT_EQ(rows[0].opt_text("name"), "a");
  EXPECT_EQ(rows[0].opt_integer("n"), 42);
  EXPECT_TRUE(rows[1].is_null("name"));
  EXPECT_EQ(rows[1].integer("n"), 0);
  EXPECT_EQ(rows[1].text("name"), "");
  EXPECT_EQ(rows[1].opt_text("name"), std::nullopt);
  EXPECT_EQ(rows[1].opt_integer("n"), std::nullopt);
  EXPECT_THROW(rows[0].at("missing"), std::out_of_range);
  EXPECT_FALSE(db->query_one("SELECT id FROM t WHERE id = ?", {std::int64_t{99}}).has_value());
}

TEST_F(StoreTest, ExecCountsChangedRowsAndReturningGivesRows) {
  auto inserted = db->query("INSERT INTO t (name, n) VALUES (?, 1), (?, 1) RETURNING id",
                            {std::string("a"), std::string("b")});
  EXPECT_EQ(inserted.size(), 2u);
  EXPECT_EQ(db->exec("UPDATE t SET n = n + 1 WHERE n = ?", {std::int64_t{1}}), 2);
  EXPECT_EQ(db->exec("DELETE FROM t WHERE name = ?", {std::string("none")}), 0);
}

TEST_F(StoreTest, ValuesAreBoundNeverSpliced) {
  const std::string hostile = "x'); DROP TABLE t; --";
  db->exec("INSERT INTO t (name) VALUES (?)", {hostile});
  EXPECT_EQ(db->query_one("SELECT name FROM t WHERE name = ?", {hostile})->text("name"), hostile);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 1);
}

TEST_F(StoreTest, RejectsMoreThanOneStatementAndWrongParameterCounts) {
  EXPECT_THROW(db->exec("DELETE FROM t; DROP TABLE t"), std::logic_error);
  EXPECT_THROW(db->exec("INSERT INTO t (name) VALUES (?)", {}), std::logic_error);
  EXPECT_THROW(db->exec("INSERT INTO t (name) VALUES (?)", {std::string("a"), std::string("b")}), std::logic_error);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 0);
}

TEST_F(StoreTest, ConstraintViolationsHaveTheirOwnType) {
  db->exec("INSERT INTO t (name) VALUES (?)", {std::string("same")});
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
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 2);
  // The failed statement inside rolls back everything before it as well.
  EXPECT_THROW(db->transaction([&] {
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("d")});
    db->exec("INSERT INTO t (name) VALUES (?)", {std::string("a")});
  }),
               ConstraintError);
  EXPECT_FALSE(db->query_one("SELECT id FROM t WHERE name = 'd'").has_value());
}

TEST_F(StoreTest, NestedTransactionsJoinTheOuterOne) {
  EXPECT_THROW(db->transaction([&] {
    db->transaction([&] { db->exec("INSERT INTO t (name) VALUES (?)", {std::string("inner")}); });
    throw std::runtime_error("outer fails");
  }),
               std::runtime_error);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 0);
}

TEST_F(StoreTest, ConcurrentWritersAndReadersLoseNothing) {
  db->exec("INSERT INTO t (id, name, n) VALUES (1, 'counter', 0)");
  constexpr int kThreads = 8, kRounds = 150;
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      try {
        for (int k = 0; k < kRounds; ++k) {
          // Read-modify-write: lost updates would show in the total.
          db->transaction([&] {
            auto n = db->query_one("SELECT n FROM t WHERE id = 1")->integer("n");
            db->exec("UPDATE t SET n = ? WHERE id = 1", {n + 1});
          });
          db->exec("INSERT INTO t (name) VALUES (?)", {"w" + std::to_string(i) + "-" + std::to_string(k)});
          if (db->query("SELECT n FROM t WHERE id = 1").size() != 1) failed = true;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        failed = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(db->query_one("SELECT n FROM t WHERE id = 1")->integer("n"), kThreads * kRounds);
  EXPECT_EQ(db->query_one("SELECT count(*) AS c FROM t")->integer("c"), 1 + kThreads * kRounds);
}

TEST_F(StoreTest, ServerKeyIsMadeOnceAndKept) {
  const std::string a = server_key(*db, "codes");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(server_key(*db, "codes"), a);
  EXPECT_NE(server_key(*db, "urls"), a);
  db.reset();
  db = open_sqlite(dir.path() / "test.db");
  EXPECT_EQ(server_key(*db, "codes"), a);
}

}  // namespace
}  // namespace sv::store
