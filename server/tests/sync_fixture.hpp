#pragma once
// The server of app_fixture.hpp with the sync, object-store and photo-presign routes, and
// helpers that speak the device's side of the protocol.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "http/url.hpp"
#include "objects/object_store.hpp"
#include "objects/routes.hpp"
#include "sitelog/photo_presign.hpp"
#include "support/app_fixture.hpp"
#include "sync/routes.hpp"

namespace sv::synctest {

using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

class SyncApp {
 public:
  SyncApp() {
    settings_.data_dir = dir_.path();
    db_ = store::open_sqlite(dir_.path() / "sorvanel.db");
    recorder_ = std::make_unique<audit::Recorder>(*db_);
    ctx_ = std::make_unique<AppContext>(AppContext{settings_, *db_, clock, sender, *recorder_});
    objects_ = std::make_unique<objects::ObjectStore>(*db_, clock, dir_.path() / "objects");
    objects_->set_public_url("http://127.0.0.1:8080");
    auth::register_routes(router_, *ctx_);
    projects::register_routes(router_, *ctx_);
    sync::register_routes(router_, *ctx_);
    objects::register_routes(router_, *objects_);
    sitelog::register_photo_links(router_, *ctx_, *objects_);
  }

  // target may carry a query; body is sent as JSON unless raw is given.
  Reply call(const std::string& method, const std::string& target, const json& body = nullptr,
             const std::string& token = {}) {
    http::Request req;
    req.method = method;
    set_target(req, target);
    if (!body.is_null()) {
      req.body = body.dump();
      req.headers["content-type"] = "application/json";
    }
    if (!token.empty()) req.headers["authorization"] = "Bearer " + token;
    return dispatch(std::move(req));
  }

  Reply raw(const std::string& method, const std::string& target, std::string body,
            const std::map<std::string, std::string>& headers = {}) {
    http::Request req;
    req.method = method;
    set_target(req, target);
    req.body = std::move(body);
    for (const auto& [k, v] : headers) req.headers[k] = v;
    return dispatch(std::move(req));
  }

  // An exception other than ApiError fails the test unless faults_expected is set; the
  // answer is then 500, as the listener gives.
  Reply dispatch(http::Request req) {
    req.remote_ip = "127.0.0.1";
    auto m = router_.match(req.method, req.path);
    http::Response res;
    if (m.kind != http::Match::Kind::Found) {
      res = http::error(m.kind == http::Match::Kind::NotFound ? 404 : 405, "route");
    } else {
      req.params = m.params;
      try {
        res = m.route->handler(req);
      } catch (const http::ApiError& e) {
        res = http::error(e.status, e.detail);
      } catch (const std::exception& e) {
        if (!faults_expected) ADD_FAILURE() << req.method << " " << req.path << " threw: " << e.what();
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

  Tokens sign_in(const std::string& phone) {
    auto r = call("POST", "/api/v1/auth/request-otp", {{"phone", phone}});
    EXPECT_EQ(r.status, 200) << r.detail();
    auto v =
        call("POST", "/api/v1/auth/verify-otp",
             {{"phone", phone}, {"code", sender.last_code(phone)}, {"device_label", "Chrome"}, {"platform", "web"}});
    EXPECT_EQ(v.status, 200) << v.detail();
    return {v.body.value("token", ""), v.body.value("refresh_token", ""), phone};
  }
  std::int64_t user_id(const Tokens& t) {
    return std::stoll(call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"].get<std::string>());
  }
  std::string create_project(const Tokens& t, const std::string& name = "برج مسکونی") {
    auto r = call("POST", "/api/v1/projects", {{"name", name}}, t.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // Team endpoints are not here yet; members go in directly.
  void add_member(const std::string& project, const Tokens& t, const std::string& role) {
    db_->exec(
        "INSERT INTO project_members (project_id, user_id, role_key, status, created_at) VALUES (?, ?, ?, 'active', 0)",
        {std::stoll(project), user_id(t), role});
  }

  Reply push(const std::string& project, const Tokens& t, const json& changes) {
    return call("POST", "/api/v1/projects/" + project + "/sync/push", {{"changes", changes}}, t.token);
  }
  // A braced list of changes: one element would otherwise turn into that element itself.
  Reply push(const std::string& project, const Tokens& t, std::initializer_list<json> changes) {
    return push(project, t, json(std::vector<json>(changes)));
  }
  Reply pull(const std::string& project, const Tokens& t, std::int64_t since, const std::string& entities = {},
             int limit = 500) {
    std::string target =
        "/api/v1/projects/" + project + "/sync/pull?since=" + std::to_string(since) + "&limit=" + std::to_string(limit);
    if (!entities.empty()) target += "&entities=" + entities;
    return call("GET", target, nullptr, t.token);
  }
  // The results of one push, by id.
  std::map<std::string, json> results(const Reply& r) {
    std::map<std::string, json> out;
    for (const auto& x : r.body["results"]) out[x["id"].get<std::string>()] = x;
    return out;
  }

  // Presigns and uploads a small photo; its key.
  std::string upload_photo(const std::string& project, const Tokens& t) {
    auto p = call("POST", "/api/v1/projects/" + project + "/photos/presign?content_type=image/jpeg&size=4", nullptr,
                  t.token);
    EXPECT_EQ(p.status, 200) << p.detail();
    auto put = raw("PUT", path_of(p.body["url"]), "\xff\xd8\xff\xd9", {{"content-type", "image/jpeg"}});
    EXPECT_EQ(put.status, 200) << put.detail();
    return p.body["key"];
  }
  // "http://host:port/api/...?..." -> "/api/...?...".
  static std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }

  store::Database& db() { return *db_; }
  AppContext& ctx() { return *ctx_; }
  http::Router& router() { return router_; }
  objects::ObjectStore& objects() { return *objects_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  apptest::FakeClock clock;
  apptest::RecordingSender sender;
  bool faults_expected = false;

 private:
  static void set_target(http::Request& req, const std::string& target) {
    req.target = target;
    auto q = target.find('?');
    req.path = *http::decode_path(target.substr(0, q));
    if (q != std::string::npos) req.query = *http::parse_query(target.substr(q + 1));
  }

  apptest::TempDir dir_;
  Settings settings_;
  std::unique_ptr<store::Database> db_;
  std::unique_ptr<audit::Recorder> recorder_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<objects::ObjectStore> objects_;
  http::Router router_;
};

// A device-made id.
inline std::string uuid(int n) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
  return buf;
}

inline json attendance(const std::string& id, const std::string& name, int client_rev = 1) {
  return {{"entity", "attendance"},
          {"id", id},
          {"op", "upsert"},
          {"client_rev", client_rev},
          {"fields", {{"worker_name", name}, {"present", true}, {"hours", 8}, {"occurred_on", "2026-12-21"}}}};
}

inline json change(const std::string& entity, const std::string& id, const json& fields, int client_rev = 1,
                   const std::string& op = "upsert") {
  return {{"entity", entity}, {"id", id}, {"op", op}, {"client_rev", client_rev}, {"fields", fields}};
}

}  // namespace sv::synctest
