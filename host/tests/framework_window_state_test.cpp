// Window state between runs: what one run leaves in the user's config folder, the next restores.
#include <fstream>

#include "framework_test_support.hpp"

namespace {

namespace fsys = std::filesystem;

// Plays several program runs one after the other and checks that the window comes back as the last
// one left it. Each run has a new backend and application, so the only thing that passes between
// runs is the state file below the shared home folder. A run returns the backend's recorded calls,
// and the tests look in them for the size, position and maximised state set on the window. Most of
// them use a first run to leave a geometry and a second, idle one to see what is restored.
class WindowStateTest : public ::testing::Test {
 protected:
  // One run: the window opens, `during` happens, the program quits. The run's calls.
  std::vector<std::string> run_once(const std::function<void(fw::HeadlessBackend&)>& during) {
    auto backend = std::make_shared<fw::HeadlessBackend>();
    backend->set_env("HOME", home.string());
    auto app = fw::Builder(backend)
                   .plugin(fw::plugins::window_state())
                   .setup([&](fw::AppHandle& a) -> fw::Status {
                     return a.create_window(fwtest::main_window(home / "profile")).ok() ? fw::Status{} : fw::Error{"w"};
                   })
                   .build(fwtest::context());
    EXPECT_TRUE(app);
    fwtest::Running running(std::move(*app));
    EXPECT_TRUE(backend->wait_idle());
    during(*backend);
    EXPECT_TRUE(running.handle().exit(0));
    // The loop has to end before the run returns, because the state must be on disk when the next
    // run starts or the test reads the file.
    EXPECT_TRUE(running.wait());
    return backend->calls();
  }

  static fw::WindowGeometry shown(std::uint32_t w, std::uint32_t h, int x, int y) {
    fw::WindowGeometry g;
    g.visible = true;
    g.inner_size = {w, h};
    g.outer_position = {x, y};
    return g;
  }

  // Compares whole lines, so the numbers must match exactly.
  static bool has(const std::vector<std::string>& calls, const std::string& line) {
    return std::find(calls.begin(), calls.end(), line) != calls.end();
  }

  void TearDown() override { fsys::remove_all(home); }

  // Made while the fixture is constructed, so each test has a home of its own and starts without
  // saved state. TearDown removes it.
  fsys::path home = [] {
    std::string t = (fsys::temp_directory_path() / "fw-ws-XXXXXX").string();
    return fsys::path(::mkdtemp(t.data()));
  }();
  fsys::path file() const { return home / ".config" / "fwtest" / ".window-state.json"; }
};

TEST_F(WindowStateTest, SizeAndPositionComeBackOnTheNextStart) {
  auto first = run_once([](fw::HeadlessBackend& b) { b.set_geometry("main", shown(1100, 700, 40, 50)); });
  // This run does set 1100x700, but through set_geometry, as a user would. A set_inner_size call
  // would mean that the plugin had restored something.
  EXPECT_FALSE(has(first, "window.set_inner_size main 1100x700")) << "nothing saved before the first run";
  ASSERT_TRUE(fsys::exists(file()));
  auto saved = fw::Json::parse(std::ifstream(file()));
  EXPECT_EQ(saved["main"]["width"], 1100);
  EXPECT_EQ(saved["main"]["x"], 40);

  auto second = run_once([](fw::HeadlessBackend&) {});
  EXPECT_TRUE(has(second, "window.set_inner_size main 1100x700"));
  EXPECT_TRUE(has(second, "window.set_position main 40,50"));
  EXPECT_FALSE(has(second, "window.set_maximized main true"));
  // Restored before the window is shown.
  auto restored = std::find(second.begin(), second.end(), "window.set_position main 40,50");
  auto shown_at = std::find(second.begin(), second.end(), "window.show main");
  // A position set after the window is shown would make it jump in front of the user. The check
  // for the position call above has already passed, so this compares two real places in the list.
  EXPECT_LT(restored, shown_at);
}

TEST_F(WindowStateTest, AMaximisedWindowComesBackMaximisedOverItsLastNormalSize) {
  run_once([](fw::HeadlessBackend& b) {
    b.set_geometry("main", shown(1200, 760, 10, 20));
    auto max = shown(1400, 900, 0, 0);
    max.maximized = true;
    // The maximised geometry must add only its flag. If its 1400x900 at 0,0 were saved as well,
    // leaving the maximised state would have no normal size to return to.
    b.set_geometry("main", max);
  });
  auto second = run_once([](fw::HeadlessBackend&) {});
  EXPECT_TRUE(has(second, "window.set_inner_size main 1200x760"));
  EXPECT_TRUE(has(second, "window.set_position main 10,20"));
  EXPECT_TRUE(has(second, "window.set_maximized main true"));
}

TEST_F(WindowStateTest, AWindowHiddenInTheTrayKeepsItsLastVisibleGeometry) {
  run_once([](fw::HeadlessBackend& b) {
    b.set_geometry("main", shown(1111, 666, 30, 30));
    // A hidden window reports a useless 1x1 here; saving it would bring the window back too small
    // to see.
    auto hidden = shown(1, 1, 0, 0);
    hidden.visible = false;
    b.set_geometry("main", hidden);
  });
  auto second = run_once([](fw::HeadlessBackend&) {});
  EXPECT_TRUE(has(second, "window.set_inner_size main 1111x666"));
}

TEST_F(WindowStateTest, APositionOffEveryScreenIsNotRestored) {
  run_once([](fw::HeadlessBackend& b) { b.set_geometry("main", shown(1100, 700, 5000, 4000)); });
  auto second = run_once([](fw::HeadlessBackend&) {});
  // Size and position are judged separately: the size is still good when the place is off every
  // screen.
  EXPECT_TRUE(has(second, "window.set_inner_size main 1100x700"));
  EXPECT_FALSE(has(second, "window.set_position main 5000,4000"));
}

TEST_F(WindowStateTest, ADamagedFileIsStartedOver) {
  // No run has happened yet, so the plugin has not created its folder.
  fsys::create_directories(file().parent_path());
  std::ofstream(file()) << "{ not json";
  auto calls = run_once([](fw::HeadlessBackend& b) { b.set_geometry("main", shown(1050, 650, 1, 2)); });
  EXPECT_TRUE(has(calls, "window.show main"));
  // Parsing succeeds only if the broken text was replaced as a whole; anything left of it would
  // throw.
  auto saved = fw::Json::parse(std::ifstream(file()));
  EXPECT_EQ(saved["main"]["height"], 650);
}

}  // namespace
