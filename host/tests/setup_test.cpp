// The host's start-up, setup step, fatal errors, tray, quit handshake and deep links over the
// headless backend.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_config.hpp"
#include "assets.hpp"
#include "deep_link.hpp"
#include "framework/headless.hpp"
#include "host.hpp"
#include "quit.hpp"
#include "texts.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sorvanel;

namespace {

// Runs the host against a backend that records calls, so the tests can play page, tray,
// environment and second process without a display and then check what was called and in which
// order. HostTest holds one run: SetUp points the environment into a temporary folder, start or
// start_setup_only launches the host on a second thread, and set_up waits until the tray exists
// and work has settled. The outcome lands in code, process_exit or run_error, plain fields that
// may be read only once wait_finished has joined the thread. The quit flag and the pending deep
// link belong to the process, so SetUp clears them between tests.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sorvanel-setup-XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why the pattern is a writable string and not a
    // constant.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec, since an exception leaving a
    // destructor would end the test program.
    fs::remove_all(path, ec);
  }
};

// Polls every 5 ms. The condition is tested before the clock, so one that comes true during the
// last sleep still counts. The steady clock keeps the limit independent of changes to the system
// time.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One run of the host on the headless backend, on a thread of its own (its "main thread").
class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The flag is global, and a test that ended in the middle of a quit would leave it set for the
    // next one.
    QUIT_REQUESTED = false;
    (void)take_pending_deep_link();
    backend = std::make_shared<fw::HeadlessBackend>();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      backend->set_env(name, (home.path / name).string());
      fs::create_directories(home.path / name);
    }
    // The XDG base directory rules want the runtime folder open to its owner alone.
    fs::permissions(home.path / "XDG_RUNTIME_DIR", fs::perms::owner_all);
    // This folder is deliberately not created here, so tests can tell whether the host made it.
    backend->set_env("LOCALAPPDATA", local.string());
  }

  // Covers tests that leave the host running, including those stopped early by a failed ASSERT.
  // The thread must be joined, because destroying a joinable std::thread terminates the process,
  // and the join returns only after the page's confirmation has ended the run.
  void TearDown() override {
    if (thread.joinable()) {
      if (!finished) (void)backend->page_invoke("main", "event.emit", {{"event", "quit-confirmed"}});
      thread.join();
    }
    QUIT_REQUESTED = false;
  }

  // The whole start-up, as the program's entry runs it.
  void start() {
    thread = std::thread([this] {
      try {
        code = start_host(backend, EMBEDDED_ASSETS);
      } catch (const fw::ProcessExit& e) {
        // On this backend the end of the process arrives as an exception. It has to be caught
        // inside the thread, where an escaping one would terminate the whole test program. code
        // then keeps its -1.
        process_exit = e.code;
      }
      // Set last, so whoever sees it true knows the results above are already written.
      finished = true;
    });
  }

  // Only the setup step and the command, on an application the test holds a handle of.
  void start_setup_only(std::optional<std::span<const std::uint8_t>> icon = std::span<const std::uint8_t>(DEFAULT_WINDOW_ICON)) {
    // Registers no plugins and bypasses start_host, so a failed run leaves its message in
    // run_error instead of being turned into code 101.
    AppContext context = build_context(EMBEDDED_ASSETS);
    context.default_window_icon = icon;
    fw::Builder builder(backend);
    builder.invoke_handler(handle_command);
    builder.setup(setup_app);
    auto built = builder.build(context.to_framework());
    ASSERT_TRUE(built.ok()) << built.error().message;
    // Moved into the fixture so that the application outlives this function while the thread runs
    // it, and so that tests can take a handle.
    app.emplace(std::move(built.value()));
    thread = std::thread([this] {
      try {
        auto result = app->run();
        if (result.ok()) {
          code = result.value();
        } else {
          run_error = result.error().message;
        }
      } catch (const fw::ProcessExit& e) {
        process_exit = e.code;
      }
      finished = true;
    });
  }

  // Watching finished too lets a run that died during start-up fail here at once instead of using
  // up the five seconds. The second look at it rejects a run that made its tray and then ended.
  bool set_up() {
    return eventually([&] { return finished || backend->called("tray.create main-tray"); }) && !finished &&
           backend->wait_idle();
  }

  // Joins only after the run has ended, so a hung host gives false instead of blocking the test.
  // After true, the result fields may be read.
  bool wait_finished(std::chrono::milliseconds limit = 5s) {
    if (!eventually([&] { return finished.load(); }, limit)) return false;
    thread.join();
    return true;
  }

  // A line that was not called gets the index one past the end. With two calls recorded, a missing
  // one is at 2, so position(a) < position(b) fails when a is missing but holds when only b is.
  // The later call therefore needs a check of its own.
  std::size_t position(std::string_view line) {
    const auto calls = backend->calls();
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), line) - calls.begin());
  }

  int count_page_events(std::string_view name) {
    const auto events = backend->page_events("main");
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const fw::Json& e) { return e["event"] == name; }));
  }

  // Subscribes the way the page does. Tests that count events do this before they trigger them.
  void page_listens(const char* event) {
    const auto reply = backend->page_invoke("main", "event.listen", {{"event", event}});
    ASSERT_TRUE(reply.ok) << reply.error;
  }

  // Declared first, so it is destroyed last and the folder outlives the backend and the
  // application.
  TempDir home;
  // Its initializer reads home.path, so it must stay below home.
  fs::path local = home.path / "local";
  std::shared_ptr<fw::HeadlessBackend> backend;
  std::optional<fw::App> app;
  std::thread thread;
  // Written by the host's thread and polled by the test's, hence atomic.
  std::atomic<bool> finished{false};
  // -1 means that no exit code was returned, as when the run ended through ProcessExit or with an
  // error.
  int code = -1;
  std::optional<int> process_exit;
  std::string run_error;
};

// Spells the expected path out instead of calling data_folder, so a changed folder name there
// makes these tests fail.
fs::path webview_folder(const fs::path& local) { return local / "Mirovast" / "Sorvanel" / "WebView2"; }

}  // namespace

TEST(StartUp, PluginsAreRegisteredInOrderSingleInstanceFirst) {
  std::vector<std::string> names;
  for (const auto& plugin : host_plugins()) names.emplace_back(plugin->name());
  // Compares the whole list, so an added, missing or moved plugin fails as well.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "window-state", "fs", "dialog", "opener",
                                             "notification", "deep-link", "updater"}));
}

TEST_F(HostTest, StartsWindowThenTrayAndQuitsThroughTheHandshake) {
  start();
  ASSERT_TRUE(set_up());
  EXPECT_LT(position("start"), position("window.create main"));
  // set_up has already seen the tray call, so this comparison cannot pass merely because that line
  // is missing.
  EXPECT_LT(position("window.create main"), position("tray.create main-tray"));
  EXPECT_FALSE(backend->called("message_box " + std::string(texts::kErrorTitle)));

  const auto window = backend->window_options("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->url, "app://localhost/index.html");
  EXPECT_EQ(window->title, "سوروانل");
  EXPECT_EQ(window->inner_size.width, 1280u);
  EXPECT_EQ(window->inner_size.height, 800u);
  ASSERT_TRUE(window->min_inner_size.has_value());
  EXPECT_EQ(window->min_inner_size->width, 1024u);
  EXPECT_EQ(window->min_inner_size->height, 640u);
  EXPECT_EQ(window->data_directory, webview_folder(local));
  EXPECT_TRUE(fs::is_directory(webview_folder(local)));
  EXPECT_TRUE(fs::is_empty(webview_folder(local))) << "the host writes nothing into the web view's folder";

  const auto tray = backend->tray("main-tray");
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->tooltip, "سوروانل");
  EXPECT_FALSE(tray->show_menu_on_left_click);
  EXPECT_EQ(tray->icon.width, 16u);
  EXPECT_EQ(tray->icon.height, 16u);
  // 16 × 16 pixels of four bytes make 1024 bytes. The form of std::equal with both ends also fails
  // when the lengths differ.
  EXPECT_TRUE(std::equal(tray->icon.rgba.begin(), tray->icon.rgba.end(), DEFAULT_WINDOW_ICON.begin(),
                         DEFAULT_WINDOW_ICON.end()));
  ASSERT_EQ(tray->menu.items.size(), 2u);
  EXPECT_EQ(tray->menu.items[0].id, "show");
  EXPECT_EQ(tray->menu.items[0].text, "نمایشِ سوروانل");
  EXPECT_EQ(tray->menu.items[1].id, "quit");
  EXPECT_EQ(tray->menu.items[1].text, "خروج");
  for (const auto& item : tray->menu.items) {
    EXPECT_TRUE(item.enabled);
    EXPECT_FALSE(item.accelerator.has_value());
  }

  // The page is served from the table and may call what the set grants.
  EXPECT_TRUE(backend->page_invoke("main", "take_pending_deep_link").ok);
  // A command outside the granted set must be refused, and the error must name it.
  const auto refused = backend->page_invoke("main", "window.set_title", {{"title", "x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("window.set_title"), std::string::npos) << refused.error;

  page_listens("quit-requested");
  // Forgets the start-up calls, so the check on window.show below covers the quit alone.
  backend->clear_calls();
  backend->choose_menu_item("main-tray", "quit");
  // The first choice sets QUIT_REQUESTED; the second finds it set and must not reach the page
  // again.
  backend->choose_menu_item("main-tray", "quit");
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_EQ(count_page_events("quit-requested"), 1) << "one request while one is pending";
  EXPECT_TRUE(QUIT_REQUESTED);
  EXPECT_FALSE(backend->called("window.show main")) << "quitting does not show the window";

  ASSERT_TRUE(backend->page_invoke("main", "event.emit", {{"event", "quit-confirmed"}}).ok);
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(code, 0);
  // The run has to end by start_host returning, not by the process being ended from within.
  EXPECT_FALSE(process_exit.has_value());
}

// nullopt stands for an unset variable and "" for one that is set but empty; the test takes a
// different backend call for each.
struct BadLocalAppData {
  const char* name;
  std::optional<std::string> value;
  // Lets a failure show the case's name instead of its raw bytes, some of which are not valid
  // text.
  friend std::ostream& operator<<(std::ostream& out, const BadLocalAppData& c) { return out << c.name; }
};

class FatalLocalAppData : public HostTest, public testing::WithParamInterface<BadLocalAppData> {};

TEST_P(FatalLocalAppData, ShowsTheMessageAndEndsWithCodeOne) {
  if (GetParam().value) {
    backend->set_env("LOCALAPPDATA", *GetParam().value);
  } else {
    backend->unset_env("LOCALAPPDATA");
  }
  start();
  ASSERT_TRUE(wait_finished());
  // Holds only when ProcessExit was caught and carried 1; an empty optional is unequal to any
  // number.
  EXPECT_EQ(process_exit, 1);
  const auto boxes = backend->message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "سوروانل — خطا");
  EXPECT_EQ(boxes[0].text, "متغیرِ محیطیِ LOCALAPPDATA تعریف نشده است، پس جای امنی برای دادهٔ آفلاین پیدا نشد.");
  EXPECT_EQ(boxes[0].button, "بستن");
  // The folder is checked before anything is shown, so neither a window nor a tray may exist.
  EXPECT_FALSE(backend->called("window.create main"));
  EXPECT_FALSE(backend->called("tray.create main-tray"));
}

// The blanks go beyond ASCII: U+3000, U+00A0 and U+2003 are white space too. The bytes ff and fe
// occur nowhere in UTF-8, and ed a0 80 would encode the surrogate U+D800, which UTF-8 forbids. The
// names become parts of the test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(Values, FatalLocalAppData,
                         testing::Values(BadLocalAppData{"Unset", std::nullopt}, BadLocalAppData{"Empty", ""},
                                         BadLocalAppData{"Blanks", "   "}, BadLocalAppData{"Controls", "\t\n\r"},
                                         BadLocalAppData{"UnicodeSpaces", "\u3000\u00a0\u2003"},
                                         BadLocalAppData{"NotUtf8", "/tmp/\xff\xfe"},
                                         BadLocalAppData{"Surrogate", "/tmp/\xed\xa0\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTest, AFolderThatCannotBeMadeShowsItsFullPath) {
  // A plain file where a folder is needed makes creating the subfolders fail with "Not a
  // directory", whatever rights the test runs with.
  std::ofstream(home.path / "a-file") << "x";
  backend->set_env("LOCALAPPDATA", (home.path / "a-file").string());
  start();
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(process_exit, 1);
  const auto boxes = backend->message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "سوروانل — خطا");
  EXPECT_EQ(boxes[0].text, "ساختِ پوشهٔ دادهٔ برنامه ممکن نشد:\n" + (home.path / "a-file/Mirovast/Sorvanel/WebView2").string() +
                               "\n\nخطا: Not a directory");
  EXPECT_FALSE(backend->called("window.create main"));
}

TEST_F(HostTest, AnExistingFolderIsReusedAndTheValueIsUsedUntrimmed) {
  // The trailing blank is the point: a trimmed value would lead to a different folder.
  const fs::path blank_end = home.path / "with blank ";
  fs::create_directories(webview_folder(blank_end));
  // A marker file that survives only if the existing folder is neither emptied nor made anew.
  std::ofstream(webview_folder(blank_end) / "kept") << "x";
  backend->set_env("LOCALAPPDATA", blank_end.string());
  start();
  ASSERT_TRUE(set_up());
  EXPECT_EQ(backend->window_options("main")->data_directory, webview_folder(blank_end));
  EXPECT_TRUE(fs::exists(webview_folder(blank_end) / "kept"));
  EXPECT_TRUE(backend->message_boxes().empty());
}

TEST(LocalAppData, OnlyAnUnsetNonUtf8OrBlankValueIsRefused) {
  // Blanks matter only when there is nothing else; otherwise the value comes back with its outer
  // spaces intact.
  EXPECT_EQ(usable_local_app_data(std::string("  /data/x  ")), "  /data/x  ");
  EXPECT_EQ(usable_local_app_data(std::string("/داده")), "/داده");
  EXPECT_FALSE(usable_local_app_data(std::nullopt));
  // Four more white space characters outside ASCII: line separator, medium mathematical space,
  // ogham space mark and next line.
  EXPECT_FALSE(usable_local_app_data(std::string("\u2028\u205f\u1680\u0085")));
  // c0 af would decode to "/" (2f) in two bytes where one is enough, a form UTF-8 forbids.
  EXPECT_FALSE(usable_local_app_data(std::string("/x\xc0\xaf")));  // overlong
  // e2 announces three bytes, but only two are there.
  EXPECT_FALSE(usable_local_app_data(std::string("/x\xe2\x82")));  // cut short
  EXPECT_EQ(data_folder("/l"), fs::path("/l/Mirovast/Sorvanel/WebView2"));
}

TEST_F(HostTest, AWindowThatCannotBeMadeShowsTheFrameworksError) {
  backend->fail_window_creation("web view runtime missing");
  start();
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(process_exit, 1);
  const auto boxes = backend->message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "ساختِ پنجرهٔ برنامه ممکن نشد.\n\nخطا: web view runtime missing");
  // The folder is made before the window, so it remains when the window fails.
  EXPECT_TRUE(fs::is_directory(webview_folder(local))) << "nothing is cleaned up";
  EXPECT_FALSE(backend->called("tray.create main-tray"));
}

TEST_F(HostTest, ATrayThatCannotBeMadeEndsWithCode101AndNoDialog) {
  backend->fail_tray_creation("no tray here");
  testing::internal::CaptureStderr();
  start();
  // The result is kept and asserted only after the capture has been stopped, so a failure does not
  // leave stderr redirected for later tests.
  const bool done = wait_finished();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  // A tray failure comes back as start_host's return value, unlike the folder and window failures,
  // which end the process with 1 after a message box.
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("اجرای برنامه ناموفق بود: "), std::string::npos) << err;
  EXPECT_NE(err.find("no tray here"), std::string::npos) << err;
  EXPECT_TRUE(backend->message_boxes().empty());
  EXPECT_TRUE(backend->called("window.create main"));
}

TEST_F(HostTest, ABackendThatCannotStartEndsWithCode101AndNoDialog) {
  backend->fail_start("cannot open display");
  testing::internal::CaptureStderr();
  start();
  const bool done = wait_finished();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done);
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("اجرای برنامه ناموفق بود: cannot open display"), std::string::npos) << err;
  EXPECT_TRUE(backend->message_boxes().empty());
  // The setup step did not run, so even the parent that SetUp left out is still missing.
  EXPECT_FALSE(fs::exists(local)) << "no folder before the loop is ready";
}

TEST_F(HostTest, AMissingDefaultIconFailsTheSetupAfterTheWindowWithoutADialog) {
  start_setup_only(std::nullopt);
  ASSERT_TRUE(wait_finished());
  // The first part comes from the framework, which wraps the setup step's own error text.
  EXPECT_EQ(run_error, "failed to setup app: آیکونِ برنامه پیدا نشد");
  EXPECT_TRUE(backend->called("window.create main"));
  EXPECT_FALSE(backend->called("tray.create main-tray"));
  EXPECT_TRUE(backend->message_boxes().empty());
}

TEST(DeepLinkArg, FirstArgumentWithTheExactPrefix) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(find_deep_link_arg(Args{"/usr/bin/sorvanel", "sorvanel://join/ABC123", "sorvanel://join/XYZ789"}),
            "sorvanel://join/ABC123");
  // The search starts at the first element, so even the program path counts if it has the prefix.
  EXPECT_EQ(find_deep_link_arg(Args{"sorvanel://as-program-path", "sorvanel://join/A"}), "sorvanel://as-program-path");
  // The prefix needs both slashes and lower case: "sorvanel:/join" has one slash and the last one
  // has none.
  EXPECT_FALSE(find_deep_link_arg(Args{"/usr/bin/sorvanel", "SORVANEL://join/ABC123", "sorvanel:/join", "sorvanel:"}));
  EXPECT_FALSE(find_deep_link_arg(Args{}));
}

TEST_F(HostTest, AColdStartLinkIsTakenOnce) {
  // Of the five arguments, the flag and the capitalised link are passed over, the fourth is kept
  // and the fifth is ignored.
  backend->set_args({"/usr/bin/sorvanel", "--flag", "SORVANEL://join/NOPE12", "sorvanel://join/ABC123", "sorvanel://join/Second1"});
  start();
  ASSERT_TRUE(set_up());
  auto first = backend->page_invoke("main", "take_pending_deep_link");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value, "sorvanel://join/ABC123");
  auto again = backend->page_invoke("main", "take_pending_deep_link");
  ASSERT_TRUE(again.ok);
  // Taking the link clears it, so a page that asks twice does not join twice.
  EXPECT_TRUE(again.value.is_null());
}

TEST_F(HostTest, ACapitalisedSchemeIsNotKept) {
  backend->set_args({"/usr/bin/sorvanel", "SORVANEL://join/ABC123"});
  start();
  ASSERT_TRUE(set_up());
  EXPECT_TRUE(backend->page_invoke("main", "take_pending_deep_link").value.is_null());
}

TEST_F(HostTest, ASecondStartShowsTheWindowAndForwardsItsLink) {
  backend->set_args({"/usr/bin/sorvanel", "sorvanel://join/COLD12"});
  start();
  ASSERT_TRUE(set_up());
  page_listens("deep-link");
  // Puts the window away first, so that the second start has something to bring back. True means
  // the close was prevented.
  ASSERT_TRUE(backend->request_close("main"));
  backend->clear_calls();

  backend->second_instance({"/usr/bin/sorvanel"}, "/elsewhere");
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_LT(position("window.show main"), position("window.unminimize main"));
  EXPECT_LT(position("window.unminimize main"), position("window.focus main"));
  // A missing focus call would get the index calls().size() and satisfy the line above, so this
  // one proves that it happened.
  EXPECT_LT(position("window.focus main"), backend->calls().size());
  // Without a link the second start only raises the window.
  EXPECT_EQ(count_page_events("deep-link"), 0);

  backend->second_instance({"/usr/bin/sorvanel", "sorvanel://join/WARM34", "sorvanel://join/OTHER5"}, "/");
  ASSERT_TRUE(backend->wait_idle());
  const auto events = backend->page_events("main");
  ASSERT_EQ(count_page_events("deep-link"), 1);
  EXPECT_EQ(events.back()["payload"], "sorvanel://join/WARM34");
  // The cold-start link is still waiting: a second start never touches it.
  EXPECT_EQ(backend->page_invoke("main", "take_pending_deep_link").value, "sorvanel://join/COLD12");
}

TEST_F(HostTest, ClosingHidesAndTheTrayBringsTheWindowBack) {
  start();
  ASSERT_TRUE(set_up());
  EXPECT_TRUE(backend->request_close("main")) << "the close is prevented";
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_TRUE(backend->called("window.hide main"));
  EXPECT_FALSE(finished);

  struct Click {
    fw::MouseButton button;
    fw::ButtonState state;
    fw::TrayEvent::Kind kind;
    bool shows;
  };
  // Only the last row shows the window: left button, released, as a plain click. Each earlier row
  // differs from it in one of the three, so no single condition can be dropped unnoticed.
  const Click clicks[] = {
      {fw::MouseButton::Right, fw::ButtonState::Up, fw::TrayEvent::Kind::Click, false},
      {fw::MouseButton::Left, fw::ButtonState::Down, fw::TrayEvent::Kind::Click, false},
      {fw::MouseButton::Left, fw::ButtonState::Up, fw::TrayEvent::Kind::DoubleClick, false},
      {fw::MouseButton::Left, fw::ButtonState::Up, fw::TrayEvent::Kind::Enter, false},
      {fw::MouseButton::Left, fw::ButtonState::Up, fw::TrayEvent::Kind::Click, true},
  };
  for (const Click& click : clicks) {
    // Cleared each round, so a show from one click cannot count for the next.
    backend->clear_calls();
    backend->click_tray("main-tray", click.button, click.state, click.kind);
    ASSERT_TRUE(backend->wait_idle());
    EXPECT_EQ(backend->called("window.show main"), click.shows);
    EXPECT_EQ(backend->called("window.unminimize main"), click.shows);
    EXPECT_EQ(backend->called("window.focus main"), click.shows);
  }

  // An id the menu does not have must be ignored.
  for (const auto& [item, shows] : {std::pair{"show", true}, std::pair{"other", false}}) {
    backend->clear_calls();
    backend->choose_menu_item("main-tray", item);
    ASSERT_TRUE(backend->wait_idle());
    EXPECT_EQ(backend->called("window.show main"), shows) << item;
  }
  EXPECT_FALSE(finished) << "only the quit handshake ends the run";
}

TEST_F(HostTest, TheWatchdogEndsTheRunWhenThePageDoesNotAnswer) {
  start_setup_only();
  ASSERT_TRUE(set_up());
  fw::AppHandle handle = app->handle();
  const auto asked = std::chrono::steady_clock::now();
  // No page listens or answers here, so only the 300 ms watchdog can end the run.
  request_quit(handle, 300ms);
  ASSERT_TRUE(wait_finished());
  // asked was taken before the request, so the measured time cannot be shorter than the watchdog's
  // wait.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_EQ(code, 0);
}

TEST_F(HostTest, ACancelKeepsTheRunAndALaterRequestGetsItsOwnWatchdog) {
  start_setup_only();
  ASSERT_TRUE(set_up());
  fw::AppHandle handle = app->handle();
  page_listens("quit-requested");
  request_quit(handle, 300ms);
  ASSERT_TRUE(backend->page_invoke("main", "event.emit", {{"event", "quit-cancelled"}}).ok);
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_FALSE(QUIT_REQUESTED);
  std::this_thread::sleep_for(150ms);

  // A new request 150 ms into the first one's time: the first watchdog must not end it early.
  const auto second = std::chrono::steady_clock::now();
  request_quit(handle, 600ms);
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_EQ(count_page_events("quit-requested"), 2);
  // Counted from the first request, the first watchdog is due at 300 ms and the second at about
  // 150 + 600 = 750 ms. This sleep ends near 500 ms, between the two, so a run that has ended by
  // now was ended by the cancelled request.
  std::this_thread::sleep_for(350ms);
  EXPECT_FALSE(finished) << "the cancelled request's watchdog ended the run";
  ASSERT_TRUE(wait_finished());
  EXPECT_GE(std::chrono::steady_clock::now() - second, 600ms);
  EXPECT_EQ(code, 0);
}

TEST_F(HostTest, QuitConfirmedEndsTheRunEvenWithoutARequest) {
  start_setup_only();
  ASSERT_TRUE(set_up());
  // Shows that no quit is pending, so the confirmation alone must end the run.
  EXPECT_FALSE(QUIT_REQUESTED);
  ASSERT_TRUE(backend->page_invoke("main", "event.emit", {{"event", "quit-confirmed"}}).ok);
  ASSERT_TRUE(wait_finished());
  EXPECT_EQ(code, 0);
}

TEST_F(HostTest, ACancelWithinThePeriodKeepsTheRun) {
  start_setup_only();
  ASSERT_TRUE(set_up());
  fw::AppHandle handle = app->handle();
  request_quit(handle, 200ms);
  ASSERT_TRUE(QUIT_REQUESTED);
  ASSERT_TRUE(backend->page_invoke("main", "event.emit", {{"event", "quit-cancelled"}}).ok);
  ASSERT_TRUE(backend->wait_idle());
  EXPECT_FALSE(QUIT_REQUESTED);
  // Well past the 200 ms period, so a watchdog that missed the cancel would have fired by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(finished) << "the watchdog ended a cancelled request";
}

TEST_F(HostTest, AnExitRequestAfterTheLoopHasGoneEndsTheProcessWithZero) {
  start_setup_only();
  ASSERT_TRUE(set_up());
  fw::AppHandle handle = app->handle();
  ASSERT_TRUE(backend->page_invoke("main", "event.emit", {{"event", "quit-confirmed"}}).ok);
  ASSERT_TRUE(wait_finished());
  std::optional<int> ended;
  try {
    // The loop that would take the exit request has ended, so the process is ended directly. The
    // exception is therefore raised on the test's own thread and must be caught here, not in the
    // one HostTest started.
    exit_with_zero(handle);
  } catch (const fw::ProcessExit& e) {
    ended = e.code;
  }
  // Fails as well when nothing was thrown, since ended then stays empty.
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(backend->called("exit_process 0"));
}
