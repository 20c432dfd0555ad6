// Two server processes over one database, as behind a load balancer, and the refusals
// of a server that cannot start. The engine is the tests' (see app_fixture.hpp): over
// SQLite the two processes share one data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "http_test_client.hpp"
#include "store/migrations.hpp"
#include "support/app_fixture.hpp"

extern char** environ;

namespace sv {
namespace {

using apptest::TempDir;
using apptest::TestDatabase;
using nlohmann::json;

// A file that does not exist yet reads as empty, which lets port() start polling at once.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The server binary, started with args; its output goes to files in its folder.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args) {
    args.insert(args.begin(), SV_SERVER_BINARY);
    // argv points into the strings of args, so it is filled after the insertion above, which may
    // move them. The closing null ends the list for posix_spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output goes to files rather than pipes, so nobody has to drain it: a server filling an
    // unread pipe would block.
    posix_spawn_file_actions_addopen(&fa, 1, (logs_.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (logs_.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The server blocks these for sigwait; a child inherits the mask, so start from none.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the empty mask set above is ignored and the child starts with the mask of
    // the test's thread.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // posix_spawn returns its error instead of setting errno. The pid of -1 stops port() from
    // waiting and the destructor from calling kill, which would take -1 to mean every process it
    // may signal.
    if (posix_spawn(&pid_, SV_SERVER_BINARY, &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  // Once exited_ is set the child has been reaped and its pid may belong to another process, so it
  // is not signalled. Otherwise the wait after SIGTERM makes sure that the server is gone before
  // logs_ is removed.
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The port once "listening on" is printed; 0 when the process ended first or took too long.
  std::uint16_t port() {
    static const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
    // 300 rounds of 50 ms make 15 s. The output is looked at before the process, and an ended
    // server gives 0 at once instead of using up the time.
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      std::smatch m;
      const std::string out = read_file(logs_.path() / "out");
      if (std::regex_search(out, m, listening)) return static_cast<std::uint16_t>(std::stoi(m[1]));
      if (finished()) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  // The exit status, waiting up to 15 s; -1 when it is still running.
  int exit_code() {
    for (int i = 0; i < 300 && !finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return exited_ ? status_ : -1;
  }
  std::string err() const { return read_file(logs_.path() / "err"); }

 private:
  bool finished() {
    if (exited_) return true;
    int st = 0;
    // WNOHANG makes waitpid return 0 while the child runs. Its status can be collected once, so it
    // is kept in exited_ and status_ for later calls.
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    exited_ = true;
    // Death by a signal is reported the way shells do, 128 plus its number: SIGTERM, 15, gives
    // 143, which cannot be taken for the exit status 1 the tests expect.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  }

  TempDir logs_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

struct Answer {
  int status = 0;
  json body;
};

Answer call(std::uint16_t port, const std::string& method, const std::string& target, const json& body = nullptr,
            const std::string& token = {}) {
  testing::Client c(port);
  std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
  if (!token.empty()) headers["Authorization"] = "Bearer " + token;
  auto r = c.request(method, target, headers, body.is_null() ? std::string() : body.dump());
  return {r.status, r.json()};
}

// "http://host:port/api/...?..." -> "/api/...?...".
std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }

// The newest one-time code sent to phone, read from an outbox folder.
std::string code_in(const std::filesystem::path& outbox, const std::string& phone) {
  std::string code, newest;  // outbox names start with a time stamp
  for (const auto& e : std::filesystem::directory_iterator(outbox)) {
    // Parsing without exceptions turns a file that is not JSON into a discarded value, which
    // is_object() then filters out; value() would throw on it.
    const auto m = json::parse(read_file(e.path()), nullptr, false);
    const std::string name = e.path().filename().string();
    // Names compare as text, which orders them by time thanks to the leading stamp. newest moves
    // on below just when six digits are found, so a later message without a code does not hide the
    // last one.
    if (!m.is_object() || m.value("to", "") != phone || name < newest) continue;
    std::smatch digits;
    const std::string text = m.value("text", "");
    if (std::regex_search(text, digits, std::regex("[0-9]{6}"))) {
      code = digits.str();
      newest = name;
    }
  }
  return code;
}

class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both servers are started before either is waited for, so their start-ups can overlap on the
    // same database.
    for (int i = 0; i < 2; ++i) {
      // Port 0 lets the system pick a free port, read back later by port(). Without a grace period
      // a replaced refresh token is refused at once, which the first test relies on.
      std::vector<std::string> args{"--listen", "127.0.0.1:0", "--quiet", "--refresh-grace", "0", "--objects",
                                    (shared_.path() / "objects").string()};
      // Over SQLite both share the data folder (and so its database); over PostgreSQL each has its own.
      data_[i] = database_.postgres() ? own_[i].path() : shared_.path();
      args.insert(args.end(), {"--data", data_[i].string()});
      if (database_.postgres()) args.insert(args.end(), {"--database", database_.url()});
      servers_[i] = std::make_unique<ServerProcess>(args);
    }
    for (int i = 0; i < 2; ++i) {
      port_[i] = servers_[i]->port();
      ASSERT_NE(port_[i], 0) << servers_[i]->err();
    }
  }

  // Signs in by code on server i; the tokens.
  std::pair<std::string, std::string> sign_in(int i, const std::string& phone) {
    // The code is read from the outbox in the data folder of the same server, since over
    // PostgreSQL the two folders differ. Failures are EXPECTs because a value is returned; the
    // tokens may then be empty.
    EXPECT_EQ(call(port_[i], "POST", "/api/v1/auth/request-otp", {{"phone", phone}}).status, 200);
    auto v = call(port_[i], "POST", "/api/v1/auth/verify-otp",
                  {{"phone", phone}, {"code", code_in(data_[i] / "outbox", phone)}, {"device_label", "test"}});
    EXPECT_EQ(v.status, 200) << v.body.dump();
    return {v.body.value("token", ""), v.body.value("refresh_token", "")};
  }

  TempDir shared_, own_[2];
  // Members are destroyed in reverse order: the servers below stop first, then the database goes,
  // then the folders. shared_ has to stand above this line, as its path is used to build the
  // database.
  TestDatabase database_{shared_.path()};
  std::filesystem::path data_[2];
  std::unique_ptr<ServerProcess> servers_[2];
  std::uint16_t port_[2] = {0, 0};
};

TEST_F(TwoServers, TokensFromOneServeOnTheOtherAndAReusedRefreshIsCaughtAcrossThem) {
  auto [token, refresh] = sign_in(0, "09121111111");
  ASSERT_FALSE(token.empty());
  auto me = call(port_[1], "GET", "/api/v1/auth/me", nullptr, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body.value("phone", ""), "09121111111");

  auto renewed = call(port_[1], "POST", "/api/v1/auth/refresh", {{"refresh_token", refresh}});
  ASSERT_EQ(renewed.status, 200);
  const std::string token2 = renewed.body["token"], refresh2 = renewed.body["refresh_token"];
  EXPECT_EQ(call(port_[0], "GET", "/api/v1/auth/me", nullptr, token2).status, 200);

  // The replaced token presented again, to the other process: theft, the session ends.
  EXPECT_EQ(call(port_[0], "POST", "/api/v1/auth/refresh", {{"refresh_token", refresh}}).status, 401);
  // The reuse ends the whole session: token2 and refresh2, though not replaced themselves, are
  // refused as well, one on each process.
  EXPECT_EQ(call(port_[1], "GET", "/api/v1/auth/me", nullptr, token2).status, 401);
  EXPECT_EQ(call(port_[0], "POST", "/api/v1/auth/refresh", {{"refresh_token", refresh2}}).status, 401);
}

TEST_F(TwoServers, AFileLinkedByOneIsStoredAndServedByTheOther) {
  auto [token, refresh] = sign_in(0, "09121111111");
  auto project = call(port_[0], "POST", "/api/v1/projects", {{"name", "برج"}}, token);
  ASSERT_EQ(project.status, 201);
  auto link = call(port_[0], "POST",
                   "/api/v1/projects/" + project.body["id"].get<std::string>() +
                       "/photos/presign?content_type=image/jpeg&size=4",
                   nullptr, token);
  ASSERT_EQ(link.status, 200) << link.body.dump();
  const std::string jpeg = "\xff\xd8\xff\xd9";
  // The upload carries no bearer token: the link itself grants it. path_of drops the host from the
  // link, so that it can be presented to the other server.
  testing::Client put(port_[1]);
  auto stored = put.request("PUT", path_of(link.body["url"]), {{"Content-Type", "image/jpeg"}}, jpeg);
  ASSERT_EQ(stored.status, 200) << stored.body;
  // A second upload through the same link, on the first process: already stored.
  testing::Client again(port_[0]);
  EXPECT_EQ(again.request("PUT", path_of(link.body["url"]), {{"Content-Type", "image/jpeg"}}, jpeg).status, 409);

  const std::string key = link.body["key"];
  EXPECT_EQ(read_file(shared_.path() / "objects" / key), jpeg);
  EXPECT_FALSE(std::filesystem::exists(own_[0].path() / "objects"));
}

TEST_F(TwoServers, EightClientsPushingToBothLoseAndDoubleNothing) {
  auto [token, refresh] = sign_in(0, "09121111111");
  auto project = call(port_[1], "POST", "/api/v1/projects", {{"name", "برج"}}, token);
  ASSERT_EQ(project.status, 201);
  const std::string base = "/api/v1/projects/" + project.body["id"].get<std::string>() + "/sync/";

  constexpr int kClients = 8, kPushes = 15, kPerPush = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int p = 0; p < kPushes; ++p) {
        json changes = json::array();
        for (int k = 0; k < kPerPush; ++k) {
          char id[37];
          // Client and record number make the id unique over the 8 * 15 * 4 = 480 records: client
          // 2, push 3, k = 1 gives 3 * 4 + 1 = 13, so 00000002-0000-4000-8000-00000000000d. That
          // is 36 characters, and id has room for the closing NUL.
          std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", c, p * kPerPush + k);
          changes.push_back({{"entity", "ncr"}, {"id", id}, {"op", "upsert"}, {"client_rev", 1},
                             {"fields", {{"title", "مورد " + std::to_string(p)}}}});
        }
        // A repeat of every other push, to the other server: applied once all the same.
        for (int server : {p % 2, (p + 1) % 2}) {
          // Repeats happen for p = 0, 3, 6, 9 and 12, five per client. They carry the same ids and
          // client_rev as the first sending, so they must add no record.
          if (server != p % 2 && p % 3 != 0) break;
          auto r = call(port_[server], "POST", base + "push", {{"changes", changes}}, token);
          if (r.status != 200) {
            ++failures;
            ADD_FAILURE() << r.status << " " << r.body.dump();
          }
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);

  for (int server : {0, 1}) {
    std::multiset<std::string> seen;
    std::int64_t cursor = 0, last_stamp = 0;
    // At 37 rows a page the 480 records take at least 13 pulls, since 12 * 37 = 444. The cursor of
    // one reply is the since of the next, and has_more ends the loop.
    for (bool more = true; more;) {
      auto r = call(port_[server], "GET", base + "pull?since=" + std::to_string(cursor) + "&limit=37", nullptr, token);
      ASSERT_EQ(r.status, 200) << r.body.dump();
      for (const auto& row : r.body["changes"].value("ncr", json::array())) {
        seen.insert(row["id"].get<std::string>());
        EXPECT_GT(row["rev"].get<std::int64_t>(), last_stamp);  // each record's last write, in stamp order
        last_stamp = row["rev"].get<std::int64_t>();
      }
      cursor = r.body["cursor"];
      more = r.body["has_more"];
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kClients * kPushes * kPerPush)) << "server " << server;
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "a record twice";
  }
}

// A server that cannot reach or use its database says why on stderr and ends with 1,
// changing nothing.
TEST(ServerStart, RefusesADatabaseOfANewerSchema) {
  TempDir dir;
  std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data", dir.path().string(), "--quiet"};
  {
    // The inner block ends the server first, then closes the database, and leaves dir to be
    // removed last.
    TestDatabase db(dir.path());
    const std::int64_t newer = store::schema_version() + 1;
    if (db.postgres()) {
      db->exec("UPDATE schema_version SET version = ?", {newer});
      args.insert(args.end(), {"--database", db.url()});
    } else {
      db->exec("PRAGMA user_version = " + std::to_string(newer));
    }
    ServerProcess server(args);
    EXPECT_EQ(server.exit_code(), 1);
    EXPECT_NE(server.err().find("newer than this server"), std::string::npos) << server.err();
    if (db.postgres())
      EXPECT_EQ(db->query_one("SELECT version FROM schema_version")->integer("version"), newer);
    else
      EXPECT_EQ(db->query_one("PRAGMA user_version")->integer("user_version"), newer);
  }
}

TEST(ServerStart, RefusesAMissingDatabaseAWrongPasswordAndABadUrl) {
  const std::string base = apptest::test_database_url();
  struct Case {
    const char* what;
    std::string url;
    const char* says;
  };
  std::vector<Case> cases{{"not PostgreSQL", "mysql://somewhere/db", "postgresql://"},
                          {"bad URL", "postgresql://host/db?nonsense=1", "bad URL"}};
  if (!base.empty()) {
    const std::string glue = base.find('?') == std::string::npos ? "?" : "&";
    cases.push_back({"missing database", base + glue + "dbname=sv_no_such_database", "does not exist"});
    const std::string role = "sv_test_login";
    TestDatabase::admin(base, "DROP ROLE IF EXISTS " + role);
    TestDatabase::admin(base, "CREATE ROLE " + role + " LOGIN PASSWORD 'right-one'");
    const std::string wrong = base + glue + "user=" + role + "&password=wrong";
    // The probe signs in with the wrong password. If that works the server asks for none, and the
    // case could not end as expected. PQfinish is due even after a failed connection.
    PGconn* probe = PQconnectdb(wrong.c_str());
    const bool trusted = PQstatus(probe) == CONNECTION_OK;
    PQfinish(probe);
    if (trusted)  // scripts/test.sh's cluster asks for passwords; a trusting one cannot show this
      std::cerr << "wrong-password case left out: the test server lets every local login in\n";
    else
      cases.push_back({"wrong password", wrong, "password authentication failed"});
  }
  for (const auto& c : cases) {
    TempDir dir;
    const auto data = dir.path() / "data";
    ServerProcess server({"--listen", "127.0.0.1:0", "--data", data.string(), "--quiet", "--database", c.url});
    EXPECT_EQ(server.exit_code(), 1) << c.what;
    EXPECT_NE(server.err().find(c.says), std::string::npos) << c.what << ": " << server.err();
    EXPECT_EQ(server.err().find("right-one"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data)) << c.what << ": the data folder was made";
  }
  // Roles belong to the whole database cluster and would outlast the test. The drop waits until
  // after the loop, as the wrong-password case needs the role to exist.
  if (!base.empty()) TestDatabase::admin(base, "DROP ROLE sv_test_login");
}

}  // namespace
}  // namespace sv
