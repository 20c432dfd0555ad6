/*
 * Gives the office tests a complete server in one object, driven by requests dispatched straight
 * to the router without a socket. The constructor first builds the object store and registers the
 * routes, then uses those routes to sign in the team and add its members, so a broken sign-in or
 * membership route shows up in every test that uses it. The request helpers all end in the same
 * dispatch and differ in how they build the path, the body and the headers.
 */
#pragma once
// The server of app_fixture.hpp with the team, notification, object-store, office and task
// routes, and a project with a manager and three supervisors, set up through the API.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "notifications/routes.hpp"
#include "objects/object_store.hpp"
#include "objects/routes.hpp"
#include "office/routes.hpp"
#include "support/app_fixture.hpp"
#include "tasks/routes.hpp"
#include "team/routes.hpp"

namespace sv::officetest {

using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

class OfficeApp {
 public:
  OfficeApp() {
    objects_ = std::make_unique<objects::ObjectStore>(app.db(), app.clock, app.dir() / "objects");
    // Only gives the links a host to start with: nothing listens there, and path_of strips it
    // again before dispatch. A test with a real listener replaces it.
    objects_->set_public_url("http://127.0.0.1:8080");
    auth::register_routes(router_, app.ctx());
    projects::register_routes(router_, app.ctx());
    team::register_routes(router_, app.ctx());
    notifications::register_routes(router_, app.ctx());
    objects::register_routes(router_, *objects_);
    office::register_routes(router_, app.ctx(), *objects_);
    tasks::register_routes(router_, app.ctx());  // meetings keep their action items among the tasks

    manager = app.sign_in("09121000001");
    sup1 = app.sign_in("09121000002");
    sup2 = app.sign_in("09121000003");
    sup3 = app.sign_in("09121000004");
    project = app.create_project(manager);
    // Comes last because add needs both the manager's token and the project id.
    for (const Tokens* t : {&sup1, &sup2, &sup3}) add(*t, "supervisor");
  }

  Reply call(const std::string& method, const std::string& target, const json& body = nullptr,
             const std::string& token = {}) {
    return apptest::dispatch(router_, apptest::make_request(method, target, body, token));
  }
  // A project endpoint: rest starts with "/".
  Reply at(const std::string& method, const std::string& rest, const Tokens& t, const json& body = nullptr) {
    return call(method, "/api/v1/projects/" + project + rest, body, t.token);
  }
  // For bodies that must arrive byte for byte, such as uploads, and for requests that set their
  // own headers. A header given here replaces one of the same name from make_request.
  Reply raw(const std::string& method, const std::string& target, std::string body,
            const std::map<std::string, std::string>& headers = {}) {
    http::Request req = apptest::make_request(method, target);
    req.body = std::move(body);
    for (const auto& [k, v] : headers) req.headers[k] = v;
    return apptest::dispatch(router_, std::move(req));
  }
  // The manager always does the adding, so another project passed in must be one the manager may
  // add members to. Returns the membership's id, which is not the user's id.
  std::string add(const Tokens& who, const std::string& role, const std::string& in = {}) {
    auto r = call("POST", "/api/v1/projects/" + (in.empty() ? project : in) + "/members",
                  {{"phone", who.phone}, {"role_key", role}}, manager.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  std::string user_id(const Tokens& t) { return call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"]; }
  // "http://host:port/api/...?..." -> "/api/...?...".
  static std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }
  json notifications(const Tokens& t) { return call("GET", "/api/v1/me/notifications", nullptr, t.token).body; }

  objects::ObjectStore& objects() { return *objects_; }
  const http::Router& router() const { return router_; }
  store::Database& db() { return app.db(); }

  // Declared before objects_ and router_, so it is destroyed after them; the store is built on its
  // database and clock.
  apptest::App app;
  Tokens manager, sup1, sup2, sup3;
  std::string project;

 private:
  std::unique_ptr<objects::ObjectStore> objects_;
  http::Router router_;
};

}  // namespace sv::officetest
