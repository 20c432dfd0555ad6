// The page bridge: message parsing, the run's token, the authority check and where a call goes.
#include <thread>

#include "framework/bridge.hpp"
#include "framework_test_support.hpp"

namespace {

using fwtest::Running;

TEST(FrameworkBridgeParse, AcceptsOnlyWellFormedMessages) {
  struct Case {
    const char* message;
    const char* error;  // null: accepted
  };
  // Each refused row breaks one part of the message. A number as token counts as no token, and an
  // empty command as no command. The arguments are the exception: left out or null they are
  // accepted, while an array is refused.
  const Case cases[] = {
      {R"({"token":"t","origin":"app://localhost","cmd":"fs.mkdir","args":{"path":"a"}})", nullptr},
      {R"({"token":"t","origin":"app://localhost","cmd":"x"})", nullptr},
      {R"({"token":"t","origin":"app://localhost","cmd":"x","args":null})", nullptr},
      {R"(not json)", "malformed bridge message: not JSON"},
      {R"(["token"])", "malformed bridge message: not an object"},
      {R"({"origin":"app://localhost","cmd":"x"})", "malformed bridge message: no token"},
      {R"({"token":7,"origin":"app://localhost","cmd":"x"})", "malformed bridge message: no token"},
      {R"({"token":"t","cmd":"x"})", "malformed bridge message: no origin"},
      {R"({"token":"t","origin":"app://localhost","cmd":""})", "malformed bridge message: no command"},
      {R"({"token":"t","origin":"app://localhost","cmd":"x","args":[1]})",
       "malformed bridge message: the arguments of x are not an object"},
  };
  for (const auto& c : cases) {
    auto r = fw::bridge::parse(c.message);
    if (c.error) {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().message, c.error) << c.message;
    } else {
      ASSERT_TRUE(r) << c.message << ": " << r.error().message;
      // Absent and null arguments arrive as an object too, so command code can look up keys
      // without testing for null first.
      EXPECT_TRUE(r->args.is_object()) << c.message;
    }
  }
  auto r = fw::bridge::parse(R"({"token":"t","origin":"app://localhost","cmd":"fs.mkdir","args":{"path":"پوشه"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, "fs.mkdir");
  EXPECT_EQ(r->origin, "app://localhost");
  EXPECT_EQ(r->args["path"], "پوشه");
}

TEST(FrameworkBridgeScripts, OnlyTheRelayHoldsTheToken) {
  std::string a = fw::bridge::make_token();
  std::string b = fw::bridge::make_token();
  EXPECT_GE(a.size(), 32u);
  EXPECT_NE(a, b);
  auto setup = fw::bridge::make_setup(a);
  // The relay script carries the token as a quoted string. The script for the page's own world
  // must hold neither the token nor the name of the native message channel, because code in the
  // page can see that world.
  EXPECT_NE(setup.relay_script.find("'" + a + "'"), std::string::npos);
  EXPECT_EQ(setup.main_world_script.find(a), std::string::npos);
  EXPECT_NE(setup.main_world_script.find("__HOST__"), std::string::npos);
  EXPECT_EQ(setup.main_world_script.find("messageHandlers"), std::string::npos);
  EXPECT_EQ(setup.allowed_origin, "app://localhost");
}

// Runs a complete app with a window, the opener plugin and a host handler that has one command for
// each outcome, so tests can send page calls and watch where they end.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::Builder builder(backend);
    builder.plugin(fw::plugins::opener());
    // An empty optional means that the command is not the host's, and the call moves on to plugins
    // and core. A result, even one holding an error, settles the call there.
    builder.invoke_handler([this](fw::AppHandle& app, const fw::Invocation& call) -> std::optional<fw::Result<fw::Json>> {
      handler_on_loop = app.backend().on_loop_thread();
      handled.push_back(call.command);
      if (call.command == "take_pending_deep_link") return fw::Result<fw::Json>(nullptr);
      if (call.command == "echo") return fw::Result<fw::Json>(fw::Json{{"args", call.args}, {"window", call.window},
                                                                        {"origin", call.origin}});
      if (call.command == "fails") return fw::Result<fw::Json>(fw::Error{"خطا در فرمان"});
      // An exception must not escape the bridge. The page receives it as "throws failed: boom",
      // unlike a returned error, whose text arrives unchanged.
      if (call.command == "throws") throw std::runtime_error("boom");
      return std::nullopt;
    });
    builder.setup([this](fw::AppHandle& app) -> fw::Status {
      return app.create_window(fwtest::main_window(backend->root())).ok() ? fw::Status{} : fw::Error{"window"};
    });
    authority->url_rule = [](std::string_view url) { return url.rfind("https://", 0) == 0; };
    auto app = builder.build(fwtest::context(authority));
    ASSERT_TRUE(app) << app.error().message;
    running.emplace(std::move(*app));
    ASSERT_TRUE(backend->wait_idle());
  }

  // Sends a message exactly as written, which lets a test choose its own token.
  fw::PageReply raw(fw::Json message) { return backend->page_message("main", message.dump()); }

  std::shared_ptr<fw::HeadlessBackend> backend = std::make_shared<fw::HeadlessBackend>();
  std::shared_ptr<fwtest::Authority> authority = std::make_shared<fwtest::Authority>();
  std::optional<Running> running;
  std::vector<std::string> handled;
  // Atomic because the handler runs on another thread. It starts as true, so the check for running
  // off the loop also fails if the handler did not run at all.
  std::atomic<bool> handler_on_loop{true};
};

TEST_F(BridgeTest, TheHostsCommandRunsOffTheLoopWithTheCallersWindowAndOrigin) {
  auto r = backend->page_invoke("main", "echo", {{"s", "سلام"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (fw::Json{{"args", {{"s", "سلام"}}}, {"window", "main"}, {"origin", "app://localhost"}}));
  EXPECT_FALSE(handler_on_loop.load());
  // The list of questions is shared with the threads that serve calls, so it is read under the
  // authority's own mutex.
  std::lock_guard lock(authority->mu);
  // One call asks the authority once, with window, origin and command in that order.
  ASSERT_EQ(authority->asked.size(), 1u);
  EXPECT_EQ(authority->asked[0], std::make_tuple(std::string("main"), std::string("app://localhost"), std::string("echo")));
}

TEST_F(BridgeTest, EveryRefusalNamesTheCommandAndRunsNothing) {
  // The rule can refuse for two reasons: echo fails by its command in spite of the right origin,
  // and the two calls after it fail by their origin. The page gets the same wording for both.
  authority->rule = [](std::string_view, std::string_view origin, std::string_view command) {
    return origin == "app://localhost" && command != "echo";
  };
  auto refused = backend->page_invoke("main", "echo");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "command not allowed: echo");
  auto foreign = backend->page_invoke("main", "take_pending_deep_link", fw::Json::object(), "http://127.0.0.1:8080");
  EXPECT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.error, "command not allowed: take_pending_deep_link");
  auto listen = backend->page_invoke("main", "event.listen", {{"event", "x"}}, "https://example.com");
  EXPECT_EQ(listen.error, "command not allowed: event.listen");
  // The handler knows take_pending_deep_link, so an empty list shows that the refusal came before
  // it was reached.
  EXPECT_TRUE(handled.empty());
}

TEST_F(BridgeTest, AMessageWithoutTheRunsTokenIsRefusedBeforeTheAuthorityIsAsked) {
  // Everything except the token is acceptable: the origin is right and the handler knows echo. The
  // refusal can therefore be put down to the token.
  auto r = raw({{"token", "guessed"}, {"origin", "app://localhost"}, {"cmd", "echo"}, {"args", fw::Json::object()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "refused: caller frame not trusted");
  auto bad = backend->page_message("main", "{");
  EXPECT_EQ(bad.error, "malformed bridge message: not JSON");
  EXPECT_TRUE(handled.empty());
  std::lock_guard lock(authority->mu);
  // An empty list proves the order: parsing and the token check both come before the authority.
  EXPECT_TRUE(authority->asked.empty());
}

TEST_F(BridgeTest, CallsGoToTheHostThenThePluginOfTheirKindThenTheCore) {
  struct Case {
    const char* command;
    fw::Json args;
    bool ok;
    fw::Json value;
    const char* error;
  };
  // The error from "fails" is final and is not passed on. Calls the host declines go to the plugin
  // named by their prefix, such as opener, or to the core, such as path. fs.read_file ends as
  // unknown because this fixture registers no fs plugin.
  const Case cases[] = {
      {"take_pending_deep_link", fw::Json::object(), true, nullptr, ""},
      {"fails", fw::Json::object(), false, nullptr, "خطا در فرمان"},
      {"throws", fw::Json::object(), false, nullptr, "throws failed: boom"},
      {"app.version", fw::Json::object(), true, "1.2.3", ""},
      {"app.identifier", fw::Json::object(), true, "com.example.fwtest", ""},
      {"path.join", {{"paths", {"/home/u", "Documents", "سوروانل"}}}, true, "/home/u/Documents/سوروانل", ""},
      {"window.inner_size", fw::Json::object(), true, {{"width", 1280}, {"height", 800}}, ""},
      {"window.is_maximized", fw::Json::object(), true, false, ""},
      {"opener.open_url", {{"url", "https://example.com/a"}}, true, nullptr, ""},
      {"opener.open_url", {{"url", "file:///etc/passwd"}}, false, nullptr, "url not allowed: file:///etc/passwd"},
      {"fs.read_file", {{"path", "x"}}, false, nullptr, "unknown command: fs.read_file"},
      {"nothing", fw::Json::object(), false, nullptr, "unknown command: nothing"},
  };
  for (const auto& c : cases) {
    auto r = backend->page_invoke("main", c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << ": " << r.error;
    if (c.ok) EXPECT_EQ(r.value, c.value) << c.command;
    else EXPECT_EQ(r.error, c.error) << c.command;
  }
  EXPECT_TRUE(backend->called("open_uri https://example.com/a"));
  // A URL refused by the rule must not reach the backend; the error reply alone would not prove
  // that.
  EXPECT_FALSE(backend->called("open_uri file:///etc/passwd"));
  // The host's handler saw every call first.
  EXPECT_EQ(handled.size(), std::size(cases));
}

TEST_F(BridgeTest, ThePagesSettersChangeTheWindowOnlyWhenAllowed) {
  auto set = backend->page_invoke("main", "window.set_title", {{"value", "دیگر"}});
  ASSERT_TRUE(set.ok) << set.error;
  // The reply can arrive before the loop has applied the change, so the title is read after the
  // backend is idle.
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_EQ(backend->window_geometry("main")->title, "دیگر");
  // Refuses each command that begins with "window.set_" and allows the rest.
  authority->rule = [](std::string_view, std::string_view, std::string_view c) { return c.rfind("window.set_", 0) != 0; };
  auto refused = backend->page_invoke("main", "window.set_title", {{"value", "سوم"}});
  EXPECT_EQ(refused.error, "command not allowed: window.set_title");
  // The title is still the one from the allowed call, so the refused one had no effect on the
  // window.
  EXPECT_EQ(backend->window_geometry("main")->title, "دیگر");
}

}  // namespace
