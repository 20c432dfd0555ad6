#pragma once
// A project over a server with the schedule and contract routes: its owner (every key),
// an engineer (schedule.manage), a supervisor (reads only, unless a test widens the role)
// and a stranger with a project of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "contracts/routes.hpp"
#include "orgs/routes.hpp"
#include "schedule/routes.hpp"
#include "support/app_fixture.hpp"
#include "team/routes.hpp"

namespace planningtest {

using sv::apptest::Reply;
using sv::apptest::Tokens;
using nlohmann::json;

inline std::string read_data(const std::string& name) {
  std::ifstream in(std::string(SV_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PlanningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sv::orgs::register_routes(app.router(), app.ctx());
    sv::team::register_routes(app.router(), app.ctx());
    sv::schedule::register_routes(app.router(), app.ctx());
    sv::contracts::register_routes(app.router(), app.ctx());
    owner = app.sign_in("09121111111");
    engineer = app.sign_in("09122222222");
    supervisor = app.sign_in("09123333333");
    stranger = app.sign_in("09124444444");
    project = app.create_project(owner);
    add(engineer, "engineer");
    add(supervisor, "supervisor");
    other_project = app.create_project(stranger, "پروژهٔ دیگر");
  }
  void add(const Tokens& who, const std::string& role) {
    auto r = app.call("POST", path("/members"), {{"phone", who.phone}, {"role_key", role}}, owner.token);
    ASSERT_EQ(r.status, 201) << r.detail();
  }
  // The role's keys in this project, replaced.
  void set_role(const std::string& role, const json& keys) {
    auto r = app.call("PUT", path("/roles/" + role + "/permissions"), {{"permissions", keys}}, owner.token);
    ASSERT_EQ(r.status, 200) << r.detail();
  }
  // Switches the owner's organisation's optional modules to exactly these.
  void set_modules(const json& modules) {
    auto r = app.call("PUT", "/api/v1/orgs/me/package", {{"modules", modules}}, owner.token);
    ASSERT_EQ(r.status, 200) << r.detail();
  }
  std::string path(const std::string& rest, const std::string& p = {}) {
    return "/api/v1/projects/" + (p.empty() ? project : p) + rest;
  }
  std::int64_t audit_count(const std::string& action) {
    return app.db()
        .query_one("SELECT COUNT(*) AS n FROM audit_log WHERE action = ?", {action})
        ->integer("n");
  }
  json last_audit(const std::string& action) {
    auto r = app.db().query_one("SELECT new_json FROM audit_log WHERE action = ? ORDER BY id DESC", {action});
    return r ? json::parse(r->text("new_json")) : json();
  }

  sv::apptest::App app;
  Tokens owner, engineer, supervisor, stranger;
  std::string project, other_project;
};

}  // namespace planningtest
