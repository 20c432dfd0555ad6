#pragma once
// A project with its owner, an engineer member and a stranger with a project of their own,
// over a server that has the site-log routes.
#include <string>

#include "sitelog/routes.hpp"
#include "sync_fixture.hpp"

namespace sitelogtest {

// Persian text: at least one letter of the Arabic block.
inline bool persian(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0xD8 && c <= 0xDB) return true;
  return false;
}

class SitelogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sv::sitelog::register_routes(app.router(), app.ctx());
    owner = app.sign_in("09121111111");
    engineer = app.sign_in("09122222222");
    stranger = app.sign_in("09123333333");
    project = app.create_project(owner);
    app.add_member(project, engineer, "engineer");
    other_project = app.create_project(stranger, "پروژهٔ دیگر");
  }
  std::string path(const std::string& rest) { return "/api/v1/projects/" + project + rest; }

  sv::synctest::SyncApp app;
  sv::synctest::Tokens owner, engineer, stranger;
  std::string project, other_project;
};

}  // namespace sitelogtest
