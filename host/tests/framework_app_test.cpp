// The application: plugins and setup in order, the loop, windows, tray, events and exit.
#include <thread>

#include "framework_test_support.hpp"

namespace {

using fwtest::Running;

// Records its calls into a shared journal.
class Probe : public fw::Plugin {
 public:
  // The journal is held by reference, so the vector must outlive the plugin, including its
  // cleanup. A value in fail turns setup into an error with that text.
  Probe(std::string name, std::vector<std::string>& journal, std::optional<std::string> fail = std::nullopt)
      : name_(std::move(name)), journal_(journal), fail_(std::move(fail)) {}
  std::string_view name() const override { return name_; }
  fw::Status setup(fw::AppHandle&, const fw::Json* config) override {
    // The entry is written before the failure check, so a failing plugin still shows that it was
    // tried. A null config adds nothing: "setup fs" for a plugin without settings, but "setup
    // updater {"endpoints":[]}" for one with them.
    journal_.push_back("setup " + name_ + (config ? " " + config->dump() : ""));
    if (fail_) return fw::Error{*fail_};
    return {};
  }
  void cleanup(fw::AppHandle&) override { journal_.push_back("cleanup " + name_); }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  std::optional<std::string> fail_;
};

TEST(FrameworkApp, PluginsAreSetUpInRegistrationOrderWithTheirOwnSettings) {
  // Declared before the builder and the app, so it is destroyed after the plugins that write to
  // it.
  std::vector<std::string> journal;
  auto backend = std::make_shared<fw::HeadlessBackend>();
  fw::Builder builder(backend);
  for (const char* name : {"single-instance", "window-state", "fs", "deep-link", "updater"})
    builder.plugin(std::make_unique<Probe>(name, journal));
  builder.setup([&](fw::AppHandle&) {
    journal.push_back("setup step");
    return fw::Status{};
  });
  auto ctx = fwtest::context();
  // Nested braces build objects from key and value pairs, while the innermost {"sorvanel"} becomes
  // an array of one string. The result dumps as {"desktop":{"schemes":["sorvanel"]}}, the text
  // expected below.
  ctx.plugin_config["deep-link"] = {{"desktop", {{"schemes", {"sorvanel"}}}}};
  ctx.plugin_config["updater"] = {{"endpoints", fw::Json::array()}};
  auto app = builder.build(ctx);
  ASSERT_TRUE(app) << app.error().message;
  // Built, not yet running: the setup step waits for the loop.
  EXPECT_EQ(journal, (std::vector<std::string>{"setup single-instance", "setup window-state", "setup fs",
                                               "setup deep-link {\"desktop\":{\"schemes\":[\"sorvanel\"]}}",
                                               "setup updater {\"endpoints\":[]}"}));
  // Plugin setup belongs to build(), but starting the backend belongs to the run, so at this point
  // the backend must still be untouched.
  EXPECT_FALSE(backend->called("start"));
  {
    Running running(std::move(*app));
    // The setup step writes to the journal on the loop thread without a lock. Waiting until the
    // backend is idle makes it safe to expect the entry here.
    ASSERT_TRUE(backend->wait_idle());
    EXPECT_EQ(journal.back(), "setup step");
    ASSERT_TRUE(running.handle().exit(0));
    auto code = running.wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
  }
  // Five plugin setups, one setup step and five cleanups give 11 entries. Cleanups take indexes 6
  // to 10 and follow registration order, not its reverse: single-instance goes first and updater
  // last.
  EXPECT_EQ(journal.size(), 11u);
  EXPECT_EQ(journal[6], "cleanup single-instance");
  EXPECT_EQ(journal[10], "cleanup updater");
}

TEST(FrameworkApp, AFailingPluginStopsTheBuildAndNamesItself) {
  std::vector<std::string> journal;
  fw::Builder builder(std::make_shared<fw::HeadlessBackend>());
  builder.plugin(std::make_unique<Probe>("one", journal));
  // The third constructor argument makes this plugin's setup fail. The journal then ends at "setup
  // two": three is not reached, and one has received no cleanup by the time build() returns.
  builder.plugin(std::make_unique<Probe>("two", journal, "broken"));
  builder.plugin(std::make_unique<Probe>("three", journal));
  auto app = builder.build(fwtest::context());
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "failed to set up plugin two: broken");
  EXPECT_EQ(journal, (std::vector<std::string>{"setup one", "setup two"}));
}

TEST(FrameworkApp, BuildRefusesWhatCannotRun) {
  std::vector<std::string> journal;
  {
    fw::Builder b(std::make_shared<fw::HeadlessBackend>());
    // Names are checked before any setup runs, which is why the journal is still empty at the end
    // of the test, even for the first of the two plugins.
    b.plugin(std::make_unique<Probe>("same", journal)).plugin(std::make_unique<Probe>("same", journal));
    auto app = b.build(fwtest::context());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "plugin registered twice: same");
  }
  {
    auto ctx = fwtest::context();
    // An authority is mandatory, since the build fails without one. The wording of the error is
    // left open here.
    ctx.authority = nullptr;
    auto app = fw::Builder(std::make_shared<fw::HeadlessBackend>()).build(ctx);
    ASSERT_FALSE(app);
  }
  EXPECT_TRUE(journal.empty());
}

TEST(FrameworkApp, SetupRunsOnceOnTheLoopThreadAndItsErrorEndsTheRun) {
  auto backend = std::make_shared<fw::HeadlessBackend>();
  fw::Builder builder(backend);
  std::thread::id setup_thread;
  int calls = 0;
  // The explicit return type is needed because the body returns an fw::Error, which has to convert
  // to fw::Status.
  builder.setup([&](fw::AppHandle& app) -> fw::Status {
    ++calls;
    setup_thread = std::this_thread::get_id();
    EXPECT_TRUE(app.backend().on_loop_thread());
    return fw::Error{"آیکونِ برنامه پیدا نشد"};
  });
  auto app = builder.build(fwtest::context());
  ASSERT_TRUE(app);
  // run() occupies the calling thread until the loop ends. No exit call is needed, because the
  // error from setup ends the run, and the caller gets it with the prefix "failed to setup app: ".
  auto result = app->run();  // on this thread
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "failed to setup app: آیکونِ برنامه پیدا نشد");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(setup_thread, std::this_thread::get_id());
}

TEST(FrameworkApp, ABackendThatCannotStartFailsTheRunWithoutSetup) {
  auto backend = std::make_shared<fw::HeadlessBackend>();
  // The failure has to be arranged before run(), which is when the backend starts. Its text comes
  // back without a prefix, unlike an error from the setup step.
  backend->fail_start("cannot open display");
  bool ran = false;
  auto app = fw::Builder(backend).setup([&](fw::AppHandle&) { ran = true; return fw::Status{}; }).build(fwtest::context());
  ASSERT_TRUE(app);
  auto result = app->run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot open display");
  EXPECT_FALSE(ran);
}

TEST(FrameworkApp, ExitFromAnyThreadEndsTheLoopWithItsCodeAndFailsOnceTheLoopIsGone) {
  auto backend = std::make_shared<fw::HeadlessBackend>();
  auto app = fw::Builder(backend).build(fwtest::context());
  ASSERT_TRUE(app);
  // The handle is taken before the app is moved into Running and keeps working afterwards.
  fw::AppHandle handle = app->handle();
  // An exit refused for lack of a loop is not remembered either: the run below ends with 7, not 3.
  EXPECT_FALSE(handle.exit(3)) << "no loop yet";
  Running running(std::move(*app));
  // This app has no window at all, yet its loop stays alive until exit is called. A loop ends by
  // itself when the last window goes, not because none was ever opened.
  ASSERT_TRUE(backend->wait_idle());
  std::thread([handle]() mutable { EXPECT_TRUE(handle.exit(7)); }).join();
  auto code = running.wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 7);
  // The handle outlives the loop, so a late call must come back as an error instead of crashing or
  // waiting.
  auto late = handle.exit(0);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "event loop is not running");
}

class WindowTest : public ::testing::Test {
 protected:
  // Builds the app with the fixture's backend and authority and hands it to Running. It returns
  // once the backend is idle, so the setup step has finished and whatever it created or stored can
  // be examined by the test.
  void start(std::function<fw::Status(fw::AppHandle&)> setup) {
    auto app = fw::Builder(backend).setup(std::move(setup)).build(fwtest::context(authority));
    ASSERT_TRUE(app) << app.error().message;
    running.emplace(std::move(*app));
    ASSERT_TRUE(backend->wait_idle());
  }
  std::shared_ptr<fw::HeadlessBackend> backend = std::make_shared<fw::HeadlessBackend>();
  std::shared_ptr<fwtest::Authority> authority = std::make_shared<fwtest::Authority>();
  // Declared last so that it is destroyed first, while the backend and the authority still exist.
  // It is optional because the app can be built only when a test supplies its setup step.
  std::optional<Running> running;
};

TEST_F(WindowTest, AWindowOpensOnTheInternalOriginAndIsShownWhenCreated) {
  start([&](fw::AppHandle& app) -> fw::Status {
    auto w = app.create_window(fwtest::main_window(backend->root() / "profile"));
    if (!w) return w.error();
    // The label main is taken by now, so this must fail. The setup step still returns success,
    // which keeps the loop running for the checks that follow.
    auto again = app.create_window(fwtest::main_window(backend->root() / "profile"));
    EXPECT_FALSE(again);
    return {};
  });
  auto options = backend->window_options("main");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->url, "app://localhost/index.html");
  EXPECT_EQ(options->title, "عنوان");
  EXPECT_EQ(options->inner_size.width, 1280u);
  ASSERT_TRUE(options->min_inner_size);
  EXPECT_EQ(options->min_inner_size->height, 640u);
  ASSERT_TRUE(options->icon) << "the default window icon";
  // The second window of that label never reaches the backend.
  EXPECT_EQ(backend->calls(), (std::vector<std::string>{"start", "window.create main", "window.show main"}));
}

TEST_F(WindowTest, AFailedWindowGivesTheBackendsDescription) {
  // Set before start(), because the window is created inside the setup step that start() waits
  // for.
  backend->fail_window_creation("web view runtime missing");
  std::optional<std::string> error;
  start([&](fw::AppHandle& app) -> fw::Status {
    auto w = app.create_window(fwtest::main_window(backend->root()));
    // The error is stored and setup reports success on purpose: returning it would end the run,
    // and the test still wants a live handle to ask for the window.
    if (!w) error = w.error().message;
    return {};
  });
  EXPECT_EQ(error, "web view runtime missing");
  // A failed creation must not leave its label registered.
  EXPECT_FALSE(running->handle().get_window("main"));
}

TEST_F(WindowTest, APreventedCloseKeepsTheWindowAndOtherwiseItGoesAndTheLoopEnds) {
  std::vector<std::string> seen;
  // Captured by reference in the window handler, so flipping it between the two close requests
  // changes the handler's answer.
  bool prevent = true;
  start([&](fw::AppHandle& app) -> fw::Status {
    auto w = app.create_window(fwtest::main_window(backend->root()));
    if (!w) return w.error();
    // The window handle is copied into the handler, since w disappears when setup returns. The
    // lambda is mutable so that it may call hide() on its own copy.
    return w->on_window_event([&, handle = *w](fw::WindowEvent& e) mutable {
      if (e.kind == fw::WindowEvent::Kind::CloseRequested) {
        seen.push_back("close");
        if (prevent) {
          // Preventing the close only keeps the window in existence. Hiding it is the handler's
          // own separate step.
          e.prevent_close();
          EXPECT_TRUE(handle.hide());
        }
      } else if (e.kind == fw::WindowEvent::Kind::Destroyed) {
        seen.push_back("destroyed");
      }
    });
  });
  // True here means that the window is still there after the request; the second request, which is
  // not prevented, gives false.
  EXPECT_TRUE(backend->request_close("main"));
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_TRUE(backend->called("window.hide main"));
  EXPECT_TRUE(running->handle().get_window("main"));

  prevent = false;
  EXPECT_FALSE(backend->request_close("main"));
  // Each request reports "close" first. The prevented one stops there, and the second goes on to
  // "destroyed", so three entries come from two requests.
  EXPECT_EQ(seen, (std::vector<std::string>{"close", "close", "destroyed"}));
  EXPECT_FALSE(running->handle().get_window("main"));
  // No window and no tray icon left: nothing keeps the program.
  ASSERT_TRUE(running->ended_within(5000));
  // Nobody called exit, so the loop ended by itself, and its code in that case is 0.
  auto code = running->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

TEST_F(WindowTest, WindowOperationsFromOtherThreadsArePostedInOrder) {
  start([&](fw::AppHandle& app) -> fw::Status {
    fw::WindowOptions o = fwtest::main_window(backend->root());
    // An invisible window is not shown on creation, so the "window.show main" expected later can
    // come only from the explicit show() call.
    o.visible = false;
    return app.create_window(o).ok() ? fw::Status{} : fw::Status{fw::Error{"window"}};
  });
  // Drops the calls made by starting and by creating the window, so that the final comparison can
  // be exact.
  backend->clear_calls();
  fw::AppHandle h = running->handle();
  // The handle is captured by value, and join() ensures that all three operations have been posted
  // before the test waits for the loop to work through them.
  std::thread([h] {
    auto w = h.get_window("main");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->show());
    EXPECT_TRUE(w->unminimize());
    EXPECT_TRUE(w->set_focus());
    // An unknown label gives an empty result and leaves no trace in the backend's calls.
    EXPECT_FALSE(h.get_window("other"));
  }).join();
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_EQ(backend->calls(),
            (std::vector<std::string>{"window.show main", "window.unminimize main", "window.focus main"}));
}

TEST_F(WindowTest, MenusRefuseMissingAndRepeatedIds) {
  // The setup step has nothing to do, but the loop is started so that the handle belongs to a
  // running app.
  start([](fw::AppHandle&) { return fw::Status{}; });
  fw::AppHandle h = running->handle();
  // The id is what a menu event reports, so a text alone is not enough.
  EXPECT_FALSE(h.create_menu_item("", "بی‌نام"));
  auto show = h.create_menu_item("show", "نمایش");
  auto quit = h.create_menu_item("quit", "خروج", true, std::nullopt);
  ASSERT_TRUE(show && quit);
  auto menu = h.create_menu({*show, *quit});
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->items[1].text, "خروج");
  // Each item is valid by itself; the repeated id is noticed when the items are put together into
  // one menu.
  auto twice = h.create_menu({*show, *show});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "two menu items with the id show");
}

TEST_F(WindowTest, TrayEventsAndMenuChoicesReachTheirHandlersOnTheLoopThread) {
  std::vector<std::string> seen;
  start([&](fw::AppHandle& app) -> fw::Status {
    fw::TrayOptions t;
    t.id = "main-tray";
    // The icon is dereferenced without a check, so this relies on the test context providing a
    // default one.
    t.icon = *app.default_window_icon();
    t.tooltip = "سوروانل";
    t.menu.items = {{"show", "نمایش", true, std::nullopt}, {"quit", "خروج", true, std::nullopt}};
    t.show_menu_on_left_click = false;
    t.on_menu_event = [&](fw::AppHandle& a, const fw::MenuEvent& e) {
      EXPECT_TRUE(a.backend().on_loop_thread());
      seen.push_back("menu " + e.id);
    };
    t.on_tray_event = [&](fw::AppHandle& a, const fw::TrayEvent& e) {
      EXPECT_TRUE(a.backend().on_loop_thread());
      // Joins tray id, button and state, for example "main-tray left down". Any button other than
      // Left is written as right, and any state other than Up as down.
      seen.push_back(e.tray_id + (e.button == fw::MouseButton::Left ? " left" : " right") +
                     (e.state == fw::ButtonState::Up ? " up" : " down"));
    };
    // Called directly from the setup step, which runs on the loop thread, as create_tray requires.
    auto made = app.create_tray(t);
    if (!made) return made.error();
    EXPECT_FALSE(app.create_tray(t)) << "one id, one icon";
    return {};
  });
  auto tray = backend->tray("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_FALSE(tray->show_menu_on_left_click);
  EXPECT_EQ(tray->tooltip, "سوروانل");
  EXPECT_EQ(tray->menu.items.size(), 2u);
  // The entries in seen are read straight after these calls, without wait_idle, so the test relies
  // on each call having delivered its event before it returns.
  backend->click_tray("main-tray", fw::MouseButton::Left, fw::ButtonState::Down);
  backend->click_tray("main-tray", fw::MouseButton::Left, fw::ButtonState::Up);
  backend->click_tray("main-tray", fw::MouseButton::Right, fw::ButtonState::Up);
  backend->choose_menu_item("main-tray", "quit");
  // Press and release of one click are separate events, so a handler that should act once per
  // click has to look at the state.
  EXPECT_EQ(seen, (std::vector<std::string>{"main-tray left down", "main-tray left up", "main-tray right up",
                                            "menu quit"}));
}

TEST_F(WindowTest, ATrayIconNeedsAnIdAndAnImage) {
  start([](fw::AppHandle&) { return fw::Status{}; });
  fw::AppHandle h = running->handle();
  fw::TrayOptions t;
  t.id = "x";
  // create_tray belongs to the loop thread.
  backend->post([&] {
    fw::AppHandle hh = h;
    // One requirement is missing at a time: first the id is set without an image, then the image
    // is set and the id cleared. Each refusal thus has a single cause.
    EXPECT_FALSE(hh.create_tray(t)) << "no image";
    t.icon = *hh.default_window_icon();
    t.id.clear();
    EXPECT_FALSE(hh.create_tray(t)) << "no id";
  });
  // The posted function refers to h and t on this stack, so the test must not go on before it has
  // run.
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_FALSE(backend->called("tray.create x"));
}

TEST_F(WindowTest, EventsReachNativeListenersAndOnlyThePagesThatListen) {
  std::vector<std::string> native;
  start([&](fw::AppHandle& app) -> fw::Status {
    app.listen("quit-confirmed", [&](const fw::Event& e) {
      // An event emitted by the program carries no window and would be written with "-"; one from
      // a page carries that page's label.
      native.push_back(e.name + " " + e.payload.dump() + " " + e.window.value_or("-"));
    });
    return app.create_window(fwtest::main_window(backend->root())).ok() ? fw::Status{} : fw::Error{"window"};
  });
  fw::AppHandle h = running->handle();

  // Emitting succeeds even when nobody listens. The event is dropped, not kept for later: after
  // the page starts listening, it receives just the second deep-link.
  ASSERT_TRUE(h.emit("deep-link", "sorvanel://join/ABC123"));
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_TRUE(backend->page_events("main").empty()) << "the page does not listen yet";

  auto listened = backend->page_invoke("main", "event.listen", {{"event", "deep-link"}});
  ASSERT_TRUE(listened.ok) << listened.error;
  ASSERT_TRUE(h.emit("deep-link", "sorvanel://join/ABC123"));
  // Sent to a page that listens for another name, so the count below stays at 1.
  ASSERT_TRUE(h.emit("other", 1));
  ASSERT_TRUE(backend->wait_idle());
  auto events = backend->page_events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (fw::Json{{"event", "deep-link"}, {"payload", "sorvanel://join/ABC123"}}));

  // From the page: every native listener of that name, with the page's window.
  auto emitted = backend->page_invoke("main", "event.emit", {{"event", "quit-confirmed"}, {"payload", nullptr}});
  ASSERT_TRUE(emitted.ok) << emitted.error;
  ASSERT_TRUE(backend->wait_idle());
  // The page's null payload dumps as "null", and the window label follows it. The deep-link events
  // are absent because this listener is registered under another name.
  EXPECT_EQ(native, (std::vector<std::string>{"quit-confirmed null main"}));

  // The id comes from the reply to event.listen, so a page has to keep that reply in order to stop
  // listening.
  auto dropped = backend->page_invoke("main", "event.unlisten", {{"event", "deep-link"}, {"id", listened.value["id"]}});
  ASSERT_TRUE(dropped.ok) << dropped.error;
  ASSERT_TRUE(h.emit("deep-link", "sorvanel://join/XYZ789"));
  ASSERT_TRUE(backend->wait_idle());
  // page_events keeps what was delivered earlier. A count still at 1 therefore means that the last
  // emit did not reach the page.
  EXPECT_EQ(backend->page_events("main").size(), 1u);
}

TEST_F(WindowTest, ANewPageStartsWithoutTheOldPagesListenersAndUnlistenedNativeListenersStop) {
  int heard = 0;
  fw::ListenerId id = 0;
  start([&](fw::AppHandle& app) -> fw::Status {
    // The id is kept outside the setup step because the listener is removed later, from the test's
    // thread.
    id = app.listen("ping", [&](const fw::Event&) { ++heard; });
    return app.create_window(fwtest::main_window(backend->root())).ok() ? fw::Status{} : fw::Error{"window"};
  });
  fw::AppHandle h = running->handle();
  ASSERT_TRUE(backend->page_invoke("main", "event.listen", {{"event", "ping"}}).ok);
  // Listeners made by a page go with that page, while native ones stay: after the reload the page
  // gets nothing and heard rises to 1.
  backend->page_reload("main");
  ASSERT_TRUE(h.emit("ping"));
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_TRUE(backend->page_events("main").empty());
  EXPECT_EQ(heard, 1);
  h.unlisten(id);
  ASSERT_TRUE(h.emit("ping"));
  ASSERT_TRUE(backend->wait_idle());
  // Emitting still succeeds after the removal, but the count stays where it was.
  EXPECT_EQ(heard, 1);
}

}  // namespace
