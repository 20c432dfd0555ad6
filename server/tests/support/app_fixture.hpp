#pragma once
// A whole server in one process without sockets: a fresh data folder, a clock the test
// moves, a sender that keeps messages, and requests dispatched through the real router.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "audit/recorder.hpp"
#include "auth/routes.hpp"
#include "http/router.hpp"
#include "http/url.hpp"
#include "notify/sender.hpp"
#include "projects/routes.hpp"
#include "store/postgres_database.hpp"
#include "store/sqlite_database.hpp"

#include <libpq-fe.h>
#include <sodium.h>

namespace sv::apptest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sv-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The engine under test. SV_TEST_DATABASE_URL naming a PostgreSQL server gives each test a
// schema of its own there, dropped afterwards; unset, each test has SQLite in its folder.
inline std::string test_database_url() {
  const char* v = std::getenv("SV_TEST_DATABASE_URL");
  return v ? v : "";
}

class TestDatabase {
 public:
  explicit TestDatabase(const std::filesystem::path& dir) : dir_(dir), base_(test_database_url()) {
    if (!base_.empty()) {
      unsigned char raw[8];
      randombytes_buf(raw, sizeof raw);
      char hex[sizeof raw * 2 + 1];
      sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
      schema_ = std::string("sv_test_") + hex;
      admin(base_, "CREATE SCHEMA " + schema_);
      url_ = base_ + (base_.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
    }
    open();
  }
  ~TestDatabase() {
    db_.reset();
    if (!schema_.empty()) {
      try {
        admin(base_, "DROP SCHEMA " + schema_ + " CASCADE");
      } catch (const std::exception&) {
      }
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  store::Database& operator*() { return *db_; }
  store::Database* operator->() { return db_.get(); }
  bool postgres() const { return !url_.empty(); }
  // What a server process is given as --database to share this database; empty on SQLite.
  const std::string& url() const { return url_; }
  // Closes and opens the database again, as a restarted server does.
  void reopen() {
    db_.reset();
    open();
  }
  void close() { db_.reset(); }
  // A second, independent handle on the same data, as another server process has.
  std::unique_ptr<store::Database> open_another() const {
    return url_.empty() ? store::open_sqlite(dir_ / "sorvanel.db") : store::open_postgres(url_);
  }

  // The first value of a query on a connection of its own.
  static std::string admin_value(const std::string& url, const std::string& sql) {
    PGconn* c = PQconnectdb(url.c_str());
    std::string out, err;
    if (PQstatus(c) != CONNECTION_OK) err = PQerrorMessage(c);
    else {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
      else if (PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    if (!err.empty()) throw std::runtime_error("test database: " + err);
    return out;
  }
  // One statement on a connection of its own, outside the interface under test.
  static void admin(const std::string& url, const std::string& sql) {
    PGconn* c = PQconnectdb(url.c_str());
    std::string err;
    if (PQstatus(c) != CONNECTION_OK) err = PQerrorMessage(c);
    else {
      PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
      PQclear(r);
    }
    PQfinish(c);
    if (!err.empty()) throw std::runtime_error("test database: " + err);
  }

 private:
  void open() { db_ = url_.empty() ? store::open_sqlite(dir_ / "sorvanel.db") : store::open_postgres(url_); }

  std::filesystem::path dir_;
  std::string base_, schema_, url_;
  std::unique_ptr<store::Database> db_;
};

class FakeClock : public Clock {
 public:
  std::int64_t now_ms() const override { return now_.load(); }
  void advance_ms(std::int64_t ms) { now_ += ms; }
  void advance_s(std::int64_t s) { now_ += s * 1000; }

 private:
  std::atomic<std::int64_t> now_{1798000000000};  // a day in 2026
};

class RecordingSender : public notify::Sender {
 public:
  void send(const notify::Message& m) override {
    std::lock_guard lock(mutex_);
    if (fail) throw std::runtime_error("gateway down");
    messages.push_back(m);
  }
  // The six-digit code of the newest message to `to`.
  std::string last_code(const std::string& to) {
    std::lock_guard lock(mutex_);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->to != to) continue;
      std::smatch m;
      if (std::regex_search(it->text, m, std::regex("[0-9]{6}"))) return m.str();
    }
    return {};
  }
  std::vector<notify::Message> messages;
  bool fail = false;

 private:
  std::mutex mutex_;
};

struct Reply {
  int status = 0;
  nlohmann::json body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string detail() const {
    return body.is_object() && body.contains("detail") && body["detail"].is_string() ? body["detail"].get<std::string>()
                                                                                      : std::string("<no detail>");
  }
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
};

struct Tokens {
  std::string token;
  std::string refresh;
  std::string phone;
};

// A request as the listener builds it; target may carry a query, body is sent as JSON.
inline http::Request make_request(const std::string& method, const std::string& target,
                                  const nlohmann::json& body = nullptr, const std::string& token = {},
                                  const std::string& ip = "127.0.0.1") {
  http::Request req;
  req.method = method;
  req.target = target;
  const auto q = target.find('?');
  auto path = http::decode_path(target.substr(0, q));
  req.path = path ? *path : target.substr(0, q);
  if (q != std::string::npos) {
    if (auto query = http::parse_query(target.substr(q + 1))) req.query = *query;
  }
  req.remote_ip = ip;
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers["content-type"] = "application/json";
  }
  if (!token.empty()) req.headers["authorization"] = "Bearer " + token;
  return req;
}

// Runs a request through the router as the listener does. Any exception other than ApiError
// fails the test unless faults_expected; the answer is then 500, as the listener gives.
inline Reply dispatch(const http::Router& router, http::Request req, bool faults_expected = false) {
  auto m = router.match(req.method, req.path);
  http::Response res;
  if (m.kind != http::Match::Kind::Found) {
    res = http::error(m.kind == http::Match::Kind::NotFound ? 404 : 405, "route");
  } else {
    req.params = m.params;
    try {
      res = m.route->handler(req);
    } catch (const http::ApiError& e) {
      res = http::error(e.status, e.detail);
      for (const auto& h : e.headers) res.headers.push_back(h);
    } catch (const store::BusyError&) {
      res = http::error(503, http::kDatabaseBusy);
    } catch (const std::exception& e) {
      if (!faults_expected) ADD_FAILURE() << req.method << " " << req.target << " threw: " << e.what();
      res = http::error(500, "internal");
    }
  }
  Reply r;
  r.status = res.status;
  r.headers = res.headers;
  r.headers.emplace_back("content-type", res.content_type);
  r.body = nlohmann::json::parse(res.body, nullptr, false);
  return r;
}

class App {
 public:
  explicit App(Settings s = {}) : settings_(std::move(s)) {
    settings_.data_dir = dir_.path();
    db_ = std::make_unique<TestDatabase>(dir_.path());
    recorder_ = std::make_unique<audit::Recorder>(**db_);
    ctx_ = std::make_unique<AppContext>(AppContext{settings_, **db_, clock, sender, *recorder_});
    auth::register_routes(router_, *ctx_);
    projects::register_routes(router_, *ctx_);
  }

  Reply call(const std::string& method, const std::string& target, const nlohmann::json& body = nullptr,
             const std::string& token = {}, const std::string& ip = "127.0.0.1") {
    return dispatch(make_request(method, target, body, token, ip));
  }

  Reply dispatch(http::Request req) { return apptest::dispatch(router_, std::move(req), faults_expected); }

  // Signs in by one-time code the way the web client does.
  Tokens sign_in(const std::string& phone, const std::string& ip = "127.0.0.1") {
    auto r = call("POST", "/api/v1/auth/request-otp", {{"phone", phone}}, {}, ip);
    EXPECT_EQ(r.status, 200) << r.detail();
    auto v = call("POST", "/api/v1/auth/verify-otp",
                  {{"phone", phone}, {"code", sender.last_code(phone)}, {"device_label", "Chrome روی لینوکس"},
                   {"platform", "web"}},
                  {}, ip);
    EXPECT_EQ(v.status, 200) << v.detail();
    if (v.status != 200) return {};
    return {v.body["token"], v.body["refresh_token"], v.body["phone"]};
  }

  std::string create_project(const Tokens& t, const std::string& name = "برج مسکونی") {
    auto r = call("POST", "/api/v1/projects", {{"name", name}}, t.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }

  store::Database& db() { return **db_; }
  TestDatabase& database() { return *db_; }
  AppContext& ctx() { return *ctx_; }
  Settings& settings() { return settings_; }
  http::Router& router() { return router_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  FakeClock clock;
  RecordingSender sender;
  bool faults_expected = false;

 private:
  TempDir dir_;
  Settings settings_;
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<audit::Recorder> recorder_;
  std::unique_ptr<AppContext> ctx_;
  http::Router router_;
};

}  // namespace sv::apptest
