/*
 * Builds an in-process server for the task and planning tests. The constructor registers the
 * routes on one router, signs in five users and then uses the API to make a project and add three
 * of them to it. Tests send requests through call, at or raw, which build a request and hand it
 * straight to dispatch, so no socket is opened. The users' tokens, the project id and the database
 * stay open to the tests, which can act as any role or look behind the API.
 */
#pragma once
// The server of app_fixture.hpp with the team, organisation, notification, object-store,
// task, enquiry and estimate routes, and a project with a manager, two supervisors and an
// HSE officer (who may read tasks but not write them), set up through the API.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "estimate/routes.hpp"
#include "notifications/routes.hpp"
#include "objects/object_store.hpp"
#include "objects/routes.hpp"
#include "orgs/routes.hpp"
#include "quotations/routes.hpp"
#include "support/app_fixture.hpp"
#include "tasks/routes.hpp"
#include "team/routes.hpp"

namespace sv::taskstest {

using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

class PlanningApp {
 public:
  PlanningApp() {
    // The store must exist before the object and quotation routes are registered, because both
    // take it by reference.
    objects_ = std::make_unique<objects::ObjectStore>(app.db(), app.clock, app.dir() / "objects");
    objects_->set_public_url("http://127.0.0.1:8080");
    auth::register_routes(router_, app.ctx());
    projects::register_routes(router_, app.ctx());
    team::register_routes(router_, app.ctx());
    orgs::register_routes(router_, app.ctx());
    notifications::register_routes(router_, app.ctx());
    objects::register_routes(router_, *objects_);
    tasks::register_routes(router_, app.ctx());
    quotations::register_routes(router_, app.ctx(), *objects_);
    estimate::register_routes(router_, app.ctx());

    manager = app.sign_in("09121000001");
    sup1 = app.sign_in("09121000002");
    sup2 = app.sign_in("09121000003");
    hse = app.sign_in("09121000004");
    stranger = app.sign_in("09121000009");
    // The project comes before the add calls, since add falls back on this id when it is given no
    // other. The stranger is signed in but joins nothing.
    project = app.create_project(manager);
    add(sup1, "supervisor");
    add(sup2, "supervisor");
    add(hse, "hse_officer");
  }

  Reply call(const std::string& method, const std::string& target, const json& body = nullptr,
             const std::string& token = {}) {
    return apptest::dispatch(router_, apptest::make_request(method, target, body, token));
  }
  // A project endpoint: rest starts with "/".
  Reply at(const std::string& method, const std::string& rest, const Tokens& t, const json& body = nullptr) {
    // project is the decimal id as text, so at("GET", "/tasks", sup1) asks for
    // /api/v1/projects/<id>/tasks with that user's token.
    return call(method, "/api/v1/projects/" + project + rest, body, t.token);
  }
  // Sends the body as the bytes given, for content that is not JSON. No token is set here; a
  // caller that needs one passes it among the headers, which replace those of the same name.
  Reply raw(const std::string& method, const std::string& target, std::string body,
            const std::map<std::string, std::string>& headers = {}) {
    http::Request req = apptest::make_request(method, target);
    req.body = std::move(body);
    for (const auto& [k, v] : headers) req.headers[k] = v;
    return apptest::dispatch(router_, std::move(req));
  }
  // Adds with the manager's token even when in names another project, so the manager needs the
  // right to add members there. A failed call is reported without stopping the test, and the id is
  // then an empty string if the reply has none.
  std::string add(const Tokens& who, const std::string& role, const std::string& in = {}) {
    auto r = call("POST", "/api/v1/projects/" + (in.empty() ? project : in) + "/members",
                  {{"phone", who.phone}, {"role_key", role}}, manager.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  std::string user_id(const Tokens& t) { return call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"]; }
  Reply set_package(const json& modules) {
    return call("PUT", "/api/v1/orgs/me/package", {{"modules", modules}}, manager.token);
  }
  // "http://host:port/api/...?..." -> "/api/...?...".
  static std::string path_of(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }
  json notifications(const Tokens& t) { return call("GET", "/api/v1/me/notifications", nullptr, t.token).body; }

  store::Database& db() { return app.db(); }

  // Declared ahead of objects_, which is built from its database, clock and directory. Members are
  // destroyed in reverse order, so the store goes before the app it was built on.
  apptest::App app;
  Tokens manager, sup1, sup2, hse, stranger;
  std::string project;

 private:
  std::unique_ptr<objects::ObjectStore> objects_;
  http::Router router_;
};

}  // namespace sv::taskstest
