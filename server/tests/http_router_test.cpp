/*
 * Checks which route a method and path lead to, which parameters are taken from the path, and
 * which patterns the router refuses to register. RouterTest fills one router with a small table of
 * routes whose handlers answer with their own names. A test can therefore tell which route was
 * chosen by running the handler and reading the body, without any server.
 */
#include <gtest/gtest.h>

#include "http/router.hpp"

namespace sv::http {
namespace {

// The name is captured by value, so the handler stays valid after the temporary argument is gone.
Handler named(std::string name) {
  return [name](const Request&) {
    Response r;
    r.body = name;
    return r;
  };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add("GET", "/api/v1/projects", named("list"));
    router.add("POST", "/api/v1/projects", named("create"));
    router.add("GET", "/api/v1/projects/{projectId}", named("detail"));
    router.add("PATCH", "/api/v1/projects/{projectId}", named("update"));
    router.add("GET", "/api/v1/projects/{projectId}/letters/unread", named("unread"));
    router.add("GET", "/api/v1/projects/{projectId}/letters/{letterId}", named("letter"));
    router.add("DELETE", "/api/v1/projects/{projectId}/letters/{letterId}", named("delete-letter"));
    // HEAD is registered before GET here so that the allowed list can show registration order.
    router.add("HEAD", "/api/v1/ping", named("ping-head"));
    router.add("GET", "/api/v1/ping", named("ping-get"));
  }
  Router router;
};

TEST_F(RouterTest, MatchTable) {
  struct Case {
    const char* method;
    const char* path;
    Match::Kind kind;
    // Null for the other kinds, which skips the handler check at the end of the loop.
    const char* handler;  // for Found
  };
  using K = Match::Kind;
  const Case cases[] = {
      {"GET", "/api/v1/projects", K::Found, "list"},
      {"POST", "/api/v1/projects", K::Found, "create"},
      {"GET", "/api/v1/projects/", K::Found, "list"},  // trailing slash
      {"GET", "/api/v1/projects/12", K::Found, "detail"},
      {"GET", "/api/v1/projects/12/", K::Found, "detail"},
      {"PATCH", "/api/v1/projects/12", K::Found, "update"},
      {"HEAD", "/api/v1/projects/12", K::Found, "detail"},  // HEAD uses GET
      {"HEAD", "/api/v1/ping", K::Found, "ping-head"},      // unless HEAD has its own
      {"GET", "/api/v1/projects/12/letters/unread", K::Found, "unread"},
      {"GET", "/api/v1/projects/12/letters/77", K::Found, "letter"},
      // The literal path has no DELETE; the parameter route does.
      {"DELETE", "/api/v1/projects/12/letters/unread", K::Found, "delete-letter"},
      {"DELETE", "/api/v1/projects/12", K::MethodNotAllowed, nullptr},
      {"PUT", "/api/v1/projects/12/letters/unread", K::MethodNotAllowed, nullptr},
      {"get", "/api/v1/projects", K::MethodNotAllowed, nullptr},  // methods are case-sensitive
      {"GET", "/api/v1/projects//letters/5", K::NotFound, nullptr},  // a parameter is never empty
      {"GET", "/api/v1/projects/12/letters", K::NotFound, nullptr},
      {"GET", "/api/v1/projects/12/letters/5/x", K::NotFound, nullptr},
      {"GET", "/api/v1", K::NotFound, nullptr},
      {"GET", "/api/v1/Projects", K::NotFound, nullptr},
      {"GET", "", K::NotFound, nullptr},
      {"GET", "api/v1/projects", K::NotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Match m = router.match(c.method, c.path);
    // Ends the whole test at the first wrong kind, so the route is not read after a mismatch.
    ASSERT_EQ(m.kind, c.kind);
    if (c.handler) {
      ASSERT_NE(m.route, nullptr);
      EXPECT_EQ(m.route->handler(Request{}).body, c.handler);
    }
  }
}

TEST_F(RouterTest, ParamsAreTakenFromTheMatchedRoute) {
  // The path is given already decoded: a space and non-ASCII letters arrive in the parameter
  // unchanged.
  Match m = router.match("GET", "/api/v1/projects/12/letters/نامه ۱");
  ASSERT_EQ(m.kind, Match::Kind::Found);
  EXPECT_EQ(m.params.size(), 2u);
  EXPECT_EQ(m.params["projectId"], "12");
  EXPECT_EQ(m.params["letterId"], "نامه ۱");

  m = router.match("GET", "/api/v1/projects/12/letters/unread");
  // The literal "unread" matches itself and adds no parameter, so only projectId is left.
  EXPECT_EQ(m.params.size(), 1u);
  EXPECT_EQ(m.params["projectId"], "12");
}

TEST_F(RouterTest, MethodNotAllowedListsTheMethodsOfThePath) {
  Match m = router.match("PUT", "/api/v1/projects/3");
  ASSERT_EQ(m.kind, Match::Kind::MethodNotAllowed);
  // Registered methods come first in the order they were added. HEAD is appended because GET can
  // answer it, though no HEAD route exists for this path.
  EXPECT_EQ(m.allowed, (std::vector<std::string>{"GET", "PATCH", "HEAD"}));

  m = router.match("OPTIONS", "/api/v1/ping");
  // Here HEAD has its own route, so it keeps its registered place and is not listed a second time.
  EXPECT_EQ(m.allowed, (std::vector<std::string>{"HEAD", "GET"}));
}

TEST(RouterSetup, RefusesBrokenOrDuplicatePatterns) {
  Router r;
  r.add("GET", "/a/{id}", named("x"));
  // Parameter names do not make patterns different: /a/{id} and /a/{other} match the same paths,
  // so for one method the second is a duplicate. The POST at the end passes because the method
  // differs.
  EXPECT_THROW(r.add("GET", "/a/{other}", named("y")), std::logic_error);
  EXPECT_THROW(r.add("GET", "no-slash", named("y")), std::logic_error);
  EXPECT_THROW(r.add("GET", "/a/{}", named("y")), std::logic_error);
  // A parameter has to fill its whole segment; "x{id}" mixes literal text with one and is refused,
  // as is the empty name above.
  EXPECT_THROW(r.add("GET", "/a/x{id}", named("y")), std::logic_error);
  EXPECT_NO_THROW(r.add("POST", "/a/{other}", named("y")));
}

}  // namespace
}  // namespace sv::http
