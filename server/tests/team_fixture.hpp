/*
 * Runs the project, team, organisation, activity-log and sync routes in-process for tests that
 * build their own teams. Unlike a fixture with a ready cast, it signs nobody in: a test calls
 * sign_in, then create_project, then add, and passes the resulting tokens and ids to the later
 * calls. Requests go through call to the shared router, while db gives direct access to the rows
 * behind them.
 */
#pragma once
// The server of app_fixture.hpp with the organisation, team, activity-log and sync routes,
// and short ways to set up organisations with projects and members through the API.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "audit/routes.hpp"
#include "notifications/routes.hpp"
#include "orgs/routes.hpp"
#include "support/app_fixture.hpp"
#include "sync/routes.hpp"
#include "team/routes.hpp"

namespace sv::teamtest {

using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

class TeamApp {
 public:
  TeamApp() {
    auth::register_routes(router_, app.ctx());
    projects::register_routes(router_, app.ctx());
    team::register_routes(router_, app.ctx());
    orgs::register_routes(router_, app.ctx());
    audit::register_routes(router_, app.ctx());
    notifications::register_routes(router_, app.ctx());
    sync::register_routes(router_, app.ctx());
  }

  // target may carry a query.
  Reply call(const std::string& method, const std::string& target, const json& body = nullptr,
             const std::string& token = {}) {
    return apptest::dispatch(router_, apptest::make_request(method, target, body, token));
  }

  Tokens sign_in(const std::string& phone) { return app.sign_in(phone); }
  std::string user_id(const Tokens& t) { return call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"]; }
  std::string create_project(const Tokens& t, const std::string& name = "برج مسکونی سعادت") {
    return app.create_project(t, name);
  }
  // Without rest this is the address of the project itself; otherwise rest has to begin with a
  // slash.
  std::string project_path(const std::string& project, const std::string& rest = {}) {
    return "/api/v1/projects/" + project + rest;
  }
  // Adds a user who has signed in before to the project with the role; the member's id.
  std::string add(const std::string& project, const Tokens& manager, const Tokens& who, const std::string& role) {
    // The manager's token must carry the right to add members to this project. A status other than
    // 201 is reported but does not stop the test.
    auto r = call("POST", project_path(project, "/members"), {{"phone", who.phone}, {"role_key", role}}, manager.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // Returns the body without checking the status, so for someone outside the project it holds the
  // error reply instead of a role.
  json my_role(const std::string& project, const Tokens& t) {
    return call("GET", project_path(project, "/me"), nullptr, t.token).body;
  }
  // The path names no organisation; it is the token's user that decides whose package is replaced.
  Reply set_package(const Tokens& t, const json& modules) {
    return call("PUT", "/api/v1/orgs/me/package", {{"modules", modules}}, t.token);
  }
  Reply set_permissions(const std::string& project, const std::string& role, const json& keys, const Tokens& t) {
    return call("PUT", project_path(project, "/roles/" + role + "/permissions"), {{"permissions", keys}}, t.token);
  }
  store::Database& db() { return app.db(); }

  apptest::App app;

 private:
  http::Router router_;
};

// Takes the reply of my_role and searches its permissions array for the exact key. That array must
// be present, because operator[] on a const json cannot add a missing key.
inline bool holds(const json& my_role, const std::string& key) {
  for (const auto& k : my_role["permissions"])
    if (k == key) return true;
  return false;
}

}  // namespace sv::teamtest
