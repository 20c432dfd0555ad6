/*
 * Lets a test act as a device against the app's own router: the helpers build requests, send them
 * and leave the Reply for the test to judge. push and pull carry the token of the user they act
 * for, while add_member writes straight to the database. upload_photo takes both steps of a
 * presigned upload, so its key names an object that was really sent. The free functions build the
 * JSON of one change, ready for push.
 */
#pragma once
// The server of app_fixture.hpp with the sync, object-store and photo-presign routes, and
// helpers that speak the device's side of the protocol.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "objects/object_store.hpp"
#include "objects/routes.hpp"
#include "sitelog/photo_presign.hpp"
#include "support/app_fixture.hpp"
#include "sync/routes.hpp"

namespace sv::synctest {

using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

class SyncApp : public apptest::App {
 public:
  // The store is made first because two of the registrations below take a reference to it.
  SyncApp() {
    objects_ = std::make_unique<objects::ObjectStore>(db(), clock, dir() / "objects");
    objects_->set_public_url("http://127.0.0.1:8080");
    sync::register_routes(router(), ctx());
    objects::register_routes(router(), *objects_);
    sitelog::register_photo_links(router(), ctx(), *objects_);
  }

  // body is sent as it is, with the given headers.
  Reply raw(const std::string& method, const std::string& target, std::string body,
            const std::map<std::string, std::string>& headers = {}) {
    // No token is added here: a caller that wants to be signed in passes the authorization header
    // itself, and the PUT in upload_photo goes without one.
    http::Request req = apptest::make_request(method, target);
    req.body = std::move(body);
    for (const auto& [k, v] : headers) req.headers[k] = v;
    return dispatch(std::move(req));
  }

  std::int64_t user_id(const Tokens& t) {
    // The API gives the id as a JSON string, while the tables and store functions take an integer.
    // A reply without an id makes the conversion throw.
    return std::stoll(call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"].get<std::string>());
  }
  // Team endpoints are not here yet; members go in directly.
  void add_member(const std::string& project, const Tokens& t, const std::string& role) {
    db().exec(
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
    // The names go into the URL as they are, joined by commas; an empty string leaves the
    // parameter out.
    if (!entities.empty()) target += "&entities=" + entities;
    return call("GET", target, nullptr, t.token);
  }
  // The results of one push, by id.
  std::map<std::string, json> results(const Reply& r) {
    std::map<std::string, json> out;
    // A repeated id keeps the last of its results.
    for (const auto& x : r.body["results"]) out[x["id"].get<std::string>()] = x;
    return out;
  }

  // Presigns and uploads a small photo; its key.
  std::string upload_photo(const std::string& project, const Tokens& t) {
    // size=4 matches the four bytes sent below. The checks are EXPECT because ASSERT needs a
    // function that returns void.
    auto p = call("POST", "/api/v1/projects/" + project + "/photos/presign?content_type=image/jpeg&size=4", nullptr,
                  t.token);
    EXPECT_EQ(p.status, 200) << p.detail();
    auto put = raw("PUT", path_of(p.body["url"]), "\xff\xd8\xff\xd9", {{"content-type", "image/jpeg"}});
    EXPECT_EQ(put.status, 200) << put.detail();
    return p.body["key"];
  }
  // "http://host:port/api/...?..." -> "/api/...?...".
  static std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }

  objects::ObjectStore& objects() { return *objects_; }

 private:
  std::unique_ptr<objects::ObjectStore> objects_;
};

// A device-made id.
inline std::string uuid(int n) {
  // 36 characters and the closing zero: uuid(10) is 0000000a-0000-4000-8000-00000000000a.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
  return buf;
}

// A complete create that passes the field rules; tests that later read hours 8 rely on the value
// set here.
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
