/*
 * Prepares the server, users and two projects that safety and daily-report tests start from, with
 * helpers that work on the first project. SetUp registers the routes before the first request,
 * then signs the users in, creates the projects and adds the members.
 */
#pragma once
// A project with a manager, an HSE officer, an engineer, a client and a stranger, over a
// server that has the quality-and-safety and daily-report routes.
#include <string>

#include "safety/routes.hpp"
#include "sitelog/daily_report_routes.hpp"
#include "sync_fixture.hpp"

namespace safetytest {

using sv::synctest::change;
using sv::synctest::json;
using sv::synctest::Reply;
using sv::synctest::Tokens;
using sv::synctest::uuid;

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sv::safety::register_routes(app.router(), app.ctx());
    sv::sitelog::register_daily_report_routes(app.router(), app.ctx(), app.objects());
    manager = app.sign_in("09121111111");
    officer = app.sign_in("09122222222");
    engineer = app.sign_in("09123333333");
    client = app.sign_in("09124444444");
    stranger = app.sign_in("09125555555");
    project = app.create_project(manager);
    app.add_member(project, officer, "hse_officer");
    app.add_member(project, engineer, "engineer");
    app.add_member(project, client, "client");
    // The stranger owns this project and is never added to the first, so tests can check that
    // access does not cross projects.
    other_project = app.create_project(stranger, "پروژهٔ دیگر");
  }
  std::string path(const std::string& rest) { return "/api/v1/projects/" + project + rest; }
  // Acts as the manager unless another user is passed; rest is the path after the project id.
  Reply call(const std::string& method, const std::string& rest, const json& body = nullptr,
             const Tokens* who = nullptr) {
    return app.call(method, path(rest), body, (who ? *who : manager).token);
  }
  std::int64_t pid() const { return std::stoll(project); }
  // Counts by action and entity id only, across all projects.
  std::int64_t audit_count(const std::string& action, const std::string& id) {
    return app.db()
        .query_one("SELECT COUNT(*) AS n FROM audit_log WHERE action = ? AND entity_id = ?", {action, id})
        ->integer("n");
  }

  sv::synctest::SyncApp app;
  Tokens manager, officer, engineer, client, stranger;
  std::string project, other_project;
};

}  // namespace safetytest
