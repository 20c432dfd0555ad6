/*
 * Plays the desktop for code that drives a Backend, without a display, and keeps what happened for
 * later inspection. Set-up methods plant the environment and the failures, run_loop drains a task
 * queue on the thread that calls it, and the driving methods go through run_on_loop to reach
 * window and tray sinks on that thread. Window and tray state is shared between the backend's maps
 * and the handles it gives out, so it can be read after a handle is gone. start must store the
 * hooks before run_loop, and mu_ is not held while tasks or sinks run.
 */
#include "framework/headless.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace fw {

namespace fsys = std::filesystem;

// Held by both windows_ and the HeadlessWindow handle. A null sink means the window is gone for
// callbacks, while options, geometry and events stay readable.
struct HeadlessBackend::WindowState {
  WindowOptions options;
  WindowGeometry geometry;
  NativeWindowSink* sink = nullptr;
  std::vector<Json> events;
};

struct HeadlessBackend::TrayState {
  TrayRecord record;
  NativeTraySink* sink = nullptr;
};

namespace {

class HeadlessWindow : public NativeWindow {
 public:
  HeadlessWindow(HeadlessBackend& backend, std::shared_ptr<HeadlessBackend::WindowState> state)
      : backend_(backend), state_(std::move(state)) {}
  // The state outlives this handle in windows_, so the sink pointer is cleared here. Driving calls
  // test it and then do nothing instead of calling into a dead owner.
  ~HeadlessWindow() override { state_->sink = nullptr; }

  void show() override {
    state_->geometry.visible = true;
    rec("show");
  }
  void hide() override {
    state_->geometry.visible = false;
    state_->geometry.focused = false;
    rec("hide");
  }
  void unminimize() override {
    state_->geometry.minimized = false;
    rec("unminimize");
  }
  void focus() override {
    state_->geometry.focused = true;
    rec("focus");
  }
  void set_title(const std::string& title) override {
    state_->geometry.title = title;
    rec("set_title", title);
  }
  // There is no frame in this model, so inner and outer size are kept equal. A size of 800 by 600
  // is logged with the argument "800x600".
  void set_inner_size(Size s) override {
    state_->geometry.inner_size = s;
    state_->geometry.outer_size = s;
    rec("set_inner_size", std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  void set_position(Position p) override {
    state_->geometry.inner_position = p;
    state_->geometry.outer_position = p;
    rec("set_position", std::to_string(p.x) + "," + std::to_string(p.y));
  }
  void set_maximized(bool m) override {
    state_->geometry.maximized = m;
    rec("set_maximized", m ? "true" : "false");
  }
  void set_fullscreen(bool f) override {
    state_->geometry.fullscreen = f;
    rec("set_fullscreen", f ? "true" : "false");
  }
  void set_decorations(bool d) override {
    state_->geometry.decorated = d;
    rec("set_decorations", d ? "true" : "false");
  }
  WindowGeometry geometry() const override { return state_->geometry; }
  // The headless screen is 1920x1080 at 0,0.
  bool on_screen(Position p, Size s) const override {
    // True when at least one pixel overlaps the screen. A window 800 wide at x = -800 ends at 0
    // and is off screen; at x = -799 it ends at 1 and counts as on screen. The cast makes the sum
    // a signed 64-bit one, so a negative position works.
    return p.x < 1920 && p.y < 1080 && p.x + static_cast<std::int64_t>(s.width) > 0 &&
           p.y + static_cast<std::int64_t>(s.height) > 0;
  }
  void deliver_event(const std::string& json) override {
    state_->events.push_back(Json::parse(json));
    rec("deliver_event", json);
  }

 private:
  // Builds the line that called() must match exactly, such as "window.show main" or
  // "window.set_maximized main true". An empty argument leaves no trailing space, so an empty
  // title logs just "window.set_title main". It takes mu_ through record, so the caller must not
  // hold that lock.
  void rec(const std::string& op, const std::string& arg = {}) {
    backend_.record("window." + op + " " + state_->options.label + (arg.empty() ? "" : " " + arg));
  }
  HeadlessBackend& backend_;
  std::shared_ptr<HeadlessBackend::WindowState> state_;
};

class HeadlessTray : public NativeTray {
 public:
  explicit HeadlessTray(std::shared_ptr<HeadlessBackend::TrayState> state) : state_(std::move(state)) {}
  ~HeadlessTray() override { state_->sink = nullptr; }

 private:
  std::shared_ptr<HeadlessBackend::TrayState> state_;
};

}  // namespace

HeadlessBackend::HeadlessBackend() {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string.
  // Afterwards tmpl holds the real folder name.
  std::string tmpl = (fsys::temp_directory_path() / "fw-headless-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  root_ = tmpl;
  fsys::create_directory(root_ / "home");
  // The runtime folder is narrowed to mode 0700 below, because XDG_RUNTIME_DIR is meant to be
  // accessible to its owner only.
  fsys::create_directory(root_ / "run");
  ::chmod((root_ / "run").c_str(), 0700);
  // These go into the backend's own map, which env() reads; the environment of the real process is
  // left alone.
  env_["HOME"] = (root_ / "home").string();
  env_["XDG_RUNTIME_DIR"] = (root_ / "run").string();
}

HeadlessBackend::~HeadlessBackend() {
  std::error_code ec;
  // The error_code overload reports failure without a filesystem exception, which must not leave a
  // destructor.
  fsys::remove_all(root_, ec);
}

// ---- set-up by the test ----

void HeadlessBackend::set_env(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  env_[name] = value;
}
void HeadlessBackend::unset_env(const std::string& name) {
  std::lock_guard lock(mu_);
  env_.erase(name);
}
void HeadlessBackend::set_args(std::vector<std::string> args) {
  std::lock_guard lock(mu_);
  args_ = std::move(args);
}
void HeadlessBackend::set_cwd(std::string cwd) {
  std::lock_guard lock(mu_);
  cwd_ = std::move(cwd);
}
// The planted error stays set, so later calls to start fail as well. The window, tray and URI
// variants below work the same way.
void HeadlessBackend::fail_start(std::string error) {
  std::lock_guard lock(mu_);
  fail_start_ = std::move(error);
}
void HeadlessBackend::fail_window_creation(std::string error) {
  std::lock_guard lock(mu_);
  fail_window_ = std::move(error);
}
void HeadlessBackend::fail_tray_creation(std::string error) {
  std::lock_guard lock(mu_);
  fail_tray_ = std::move(error);
}
void HeadlessBackend::set_notifications_available(bool available) {
  std::lock_guard lock(mu_);
  notifications_ = available;
}
void HeadlessBackend::set_save_dialog_answer(std::optional<std::string> path) {
  std::lock_guard lock(mu_);
  save_answer_ = std::move(path);
}
void HeadlessBackend::fail_open_uri(std::string error) {
  std::lock_guard lock(mu_);
  fail_open_ = std::move(error);
}
// Must be set before run_loop starts, since run_loop looks at the flag once when it decides
// whether to queue the ready hook.
void HeadlessBackend::hold_ready() {
  std::lock_guard lock(mu_);
  hold_ready_ = true;
}
// Posts the held ready hook at most once; without a hold, or on a second call, it returns early.
// Call it after start, because before that hooks_.ready is empty and the single release would be
// used up for nothing. Releasing before run_loop is fine: the task waits in the queue, and
// run_loop adds no second one while hold_ready_ is set.
void HeadlessBackend::release_ready() {
  std::function<void()> ready;
  {
    std::lock_guard lock(mu_);
    if (!hold_ready_ || ready_released_) return;
    ready_released_ = true;
    ready = hooks_.ready;
  }
  // Posted after the block above ends, because post locks mu_ itself.
  if (ready) post(ready);
}

// ---- records ----

void HeadlessBackend::record(std::string line) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(line));
}
std::vector<std::string> HeadlessBackend::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}
bool HeadlessBackend::called(std::string_view line) const {
  std::lock_guard lock(mu_);
  for (const auto& c : calls_)
    if (c == line) return true;
  return false;
}
void HeadlessBackend::clear_calls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}
std::vector<MessageBoxOptions> HeadlessBackend::message_boxes() const {
  std::lock_guard lock(mu_);
  return boxes_;
}
std::optional<WindowOptions> HeadlessBackend::window_options(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second->options;
}
std::optional<WindowGeometry> HeadlessBackend::window_geometry(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second->geometry;
}
std::optional<TrayRecord> HeadlessBackend::tray(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second->record;
}
std::vector<Json> HeadlessBackend::page_events(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return {};
  return it->second->events;
}
std::vector<std::string> HeadlessBackend::notifications() const {
  std::lock_guard lock(mu_);
  return notes_;
}

// ---- driving ----

void HeadlessBackend::run_on_loop(std::function<void()> task) {
  if (on_loop_thread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  post([task = std::move(task), done] {
    task();
    done->set_value();
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    throw std::runtime_error("the headless loop does not run");
}

// Returns true only when the sink refuses the close. An unknown label or a window already without
// a sink gives false, the same as a completed close.
bool HeadlessBackend::request_close(const std::string& label) {
  bool prevented = false;
  run_on_loop([&] {
    // The lookup copies the shared_ptr under mu_ and then lets the lock go, so the sink can call
    // back into the backend, and the state survives even if the handler deletes the window object.
    // The other driving methods follow the same pattern.
    std::shared_ptr<WindowState> w;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(label);
      if (it != windows_.end()) w = it->second;
    }
    if (!w || !w->sink) return;
    prevented = w->sink->close_requested();
    if (!prevented) {
      record("window.destroy " + label);
      w->geometry.visible = false;
      // The sink is detached before Destroyed is sent, so a nested or later driving call finds a
      // null sink and cannot close the window twice. The local copy is still needed to deliver
      // this last event.
      NativeWindowSink* sink = w->sink;
      w->sink = nullptr;
      sink->window_event(WindowEvent::Kind::Destroyed);
    }
  });
  return prevented;
}

void HeadlessBackend::click_tray(const std::string& tray_id, MouseButton button, ButtonState state,
                                 TrayEvent::Kind kind) {
  run_on_loop([&] {
    std::shared_ptr<TrayState> t;
    {
      std::lock_guard lock(mu_);
      auto it = trays_.find(tray_id);
      if (it != trays_.end()) t = it->second;
    }
    if (!t || !t->sink) return;
    TrayEvent ev;
    ev.kind = kind;
    ev.tray_id = tray_id;
    ev.button = button;
    ev.state = state;
    t->sink->tray_event(ev);
  });
}

void HeadlessBackend::choose_menu_item(const std::string& tray_id, const std::string& item_id) {
  run_on_loop([&] {
    std::shared_ptr<TrayState> t;
    {
      std::lock_guard lock(mu_);
      auto it = trays_.find(tray_id);
      if (it != trays_.end()) t = it->second;
    }
    if (t && t->sink) t->sink->menu_event(item_id);
  });
}

PageReply HeadlessBackend::page_invoke(const std::string& label, const std::string& command, const Json& args,
                                       const std::string& origin) {
  // The token is the one start received in BridgeSetup, so start has to come first. Tests that
  // need another message shape can send it through page_message.
  Json msg{{"token", bridge_.token}, {"origin", origin}, {"cmd", command}, {"args", args}};
  return page_message(label, msg.dump());
}

// Sends a raw message to the window's sink and waits up to 10 seconds for the reply, which may
// come later and from another task. Called on the loop thread it blocks the loop, so only a reply
// given before the sink returns can arrive in time.
PageReply HeadlessBackend::page_message(const std::string& label, const std::string& message) {
  // The promise and the flag are shared with the reply callback, so a reply that comes after the
  // timeout still has somewhere valid to go.
  auto answer = std::make_shared<std::promise<PageReply>>();
  auto future = answer->get_future();
  auto replied = std::make_shared<std::atomic<bool>>(false);
  run_on_loop([&] {
    std::shared_ptr<WindowState> w;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(label);
      if (it != windows_.end()) w = it->second;
    }
    if (!w || !w->sink) {
      answer->set_value(PageReply{false, nullptr, "no such window: " + label});
      return;
    }
    w->sink->page_message(message, [answer, replied](bool ok, std::string text) {
      // Only the first reply counts. A second set_value on the same promise would throw
      // std::future_error.
      if (replied->exchange(true)) return;
      PageReply r;
      r.ok = ok;
      if (ok) r.value = Json::parse(text); else r.error = std::move(text);
      answer->set_value(std::move(r));
    });
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return PageReply{false, nullptr, "no reply"};
  return future.get();
}

void HeadlessBackend::page_reload(const std::string& label) {
  run_on_loop([&] {
    std::shared_ptr<WindowState> w;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(label);
      if (it != windows_.end()) w = it->second;
    }
    if (w && w->sink) w->sink->page_loading();
  });
}

void HeadlessBackend::set_geometry(const std::string& label, const WindowGeometry& geometry) {
  run_on_loop([&] {
    std::shared_ptr<WindowState> w;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(label);
      if (it != windows_.end()) w = it->second;
    }
    if (!w) return;
    // The whole geometry is replaced, even when the window has no sink any more. A live sink hears
    // Resized whichever field changed, so a pure move arrives as Resized too.
    w->geometry = geometry;
    if (w->sink) w->sink->window_event(WindowEvent::Kind::Resized);
  });
}

void HeadlessBackend::second_instance(std::vector<std::string> args, std::string cwd) {
  run_on_loop([&] {
    if (hooks_.second_instance) hooks_.second_instance(args, cwd);
  });
}

// Idle means the queue is empty and done_ has caught up with posted_. An empty queue alone is not
// enough: with 3 posted and 2 done, the third task has been taken out but is still running. Before
// run_loop starts, this waits even if nothing was posted.
bool HeadlessBackend::wait_idle(int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return (running_ || stopped_) && queue_.empty() && done_ == posted_; });
}

bool HeadlessBackend::wait_stopped(int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return stopped_; });
}

// ---- Backend ----

std::optional<std::string> HeadlessBackend::env(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}
std::vector<std::string> HeadlessBackend::args() const {
  std::lock_guard lock(mu_);
  return args_;
}
std::string HeadlessBackend::cwd() const {
  std::lock_guard lock(mu_);
  return cwd_;
}

void HeadlessBackend::exit_process(int code) {
  record("exit_process " + std::to_string(code));
  // Throwing lets the test process live on. From a loop task the exception passes through
  // run_loop, which marks the loop stopped and rethrows it to its caller.
  throw ProcessExit{code};
}

Status HeadlessBackend::start(std::shared_ptr<const AssetResolver> assets, BridgeSetup bridge, LoopHooks hooks) {
  std::lock_guard lock(mu_);
  // The attempt is logged before the planted failure is checked, so a failed start shows up in
  // calls() as well. Creating windows and trays does the same.
  calls_.push_back("start");
  if (fail_start_) return Error{*fail_start_};
  assets_ = std::move(assets);
  bridge_ = std::move(bridge);
  hooks_ = std::move(hooks);
  return {};
}

// Runs tasks in posting order on the calling thread until quit_loop or an exception. quit_ and
// stopped_ are not reset here, so a backend runs its loop once.
void HeadlessBackend::run_loop() {
  std::function<void()> ready;
  {
    std::lock_guard lock(mu_);
    loop_thread_ = std::this_thread::get_id();
    if (!hold_ready_ && hooks_.ready) {
      queue_.push_back(hooks_.ready);
      ++posted_;
    }
    running_ = true;
  }
  cv_.notify_all();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // Quitting wins over waiting work: tasks still in the queue are dropped, and a quit
      // requested before run_loop means that not even ready runs.
      if (quit_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // Runs with mu_ released, so the task can post, record and query the backend without locking
      // itself out.
      task();
    } catch (...) {
      // A test's ProcessExit ends the loop as the process would end.
      std::lock_guard lock(mu_);
      running_ = false;
      stopped_ = true;
      // The throwing task skipped ++done_, and the queued ones will not run. Setting the counters
      // equal lets wait_idle return.
      done_ = posted_;
      queue_.clear();
      loop_thread_ = std::thread::id();
      cv_.notify_all();
      throw;
    }
    {
      // Counted only after the task has returned, which is what lets wait_idle see a task in
      // progress.
      std::lock_guard lock(mu_);
      ++done_;
    }
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  running_ = false;
  stopped_ = true;
  // Tasks that never ran count as done, so nobody waits for them.
  done_ += queue_.size();
  queue_.clear();
  loop_thread_ = std::thread::id();
  cv_.notify_all();
}

void HeadlessBackend::quit_loop() {
  {
    std::lock_guard lock(mu_);
    calls_.push_back("quit_loop");
    quit_ = true;
  }
  cv_.notify_all();
}

void HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    // A stopped loop would not run the task, and counting it would leave posted_ ahead of done_,
    // so wait_idle could not succeed again.
    if (stopped_) return;
    queue_.push_back(std::move(task));
    ++posted_;
  }
  cv_.notify_all();
}

bool HeadlessBackend::on_loop_thread() const {
  std::lock_guard lock(mu_);
  return running_ && loop_thread_ == std::this_thread::get_id();
}

// Keeps a plain pointer to the sink, which must stay valid until the handle is destroyed or
// Destroyed has been sent.
Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(const WindowOptions& options,
                                                                     NativeWindowSink& sink) {
  std::lock_guard lock(mu_);
  calls_.push_back("window.create " + options.label);
  if (fail_window_) return Error{*fail_window_};
  auto state = std::make_shared<WindowState>();
  state->options = options;
  state->sink = &sink;
  state->geometry.inner_size = options.inner_size;
  state->geometry.outer_size = options.inner_size;
  state->geometry.title = options.title;
  state->geometry.decorated = options.decorations;
  state->geometry.resizable = options.resizable;
  // A label used again replaces the map entry. The earlier handle keeps its own state but can no
  // longer be reached by label.
  windows_[options.label] = state;
  return std::unique_ptr<NativeWindow>(std::make_unique<HeadlessWindow>(*this, state));
}

Result<std::unique_ptr<NativeTray>> HeadlessBackend::create_tray(const TrayOptions& options, NativeTraySink& sink) {
  std::lock_guard lock(mu_);
  calls_.push_back("tray.create " + options.id);
  if (fail_tray_) return Error{*fail_tray_};
  auto state = std::make_shared<TrayState>();
  state->record = TrayRecord{options.id, options.tooltip, options.icon, options.menu, options.show_menu_on_left_click};
  state->sink = &sink;
  trays_[options.id] = state;
  return std::unique_ptr<NativeTray>(std::make_unique<HeadlessTray>(state));
}

void HeadlessBackend::show_message_box(const MessageBoxOptions& options) {
  std::lock_guard lock(mu_);
  calls_.push_back("message_box " + options.title);
  boxes_.push_back(options);
}

Status HeadlessBackend::open_uri(std::string_view uri) {
  std::lock_guard lock(mu_);
  calls_.push_back("open_uri " + std::string(uri));
  if (fail_open_) return Error{*fail_open_};
  return {};
}

Status HeadlessBackend::reveal_item(const std::filesystem::path& path) {
  record("reveal " + path.string());
  return {};
}

bool HeadlessBackend::notifications_available() {
  std::lock_guard lock(mu_);
  return notifications_;
}

Status HeadlessBackend::notify(std::string_view title, std::optional<std::string_view> body) {
  std::lock_guard lock(mu_);
  calls_.push_back("notify " + std::string(title));
  if (!notifications_) return Error{"notification service unavailable"};
  // Only accepted notifications land here, while calls_ also has the refused ones. The form is
  // "title|body", and a missing body looks the same as an empty one: "Done|".
  notes_.push_back(std::string(title) + "|" + std::string(body.value_or("")));
  return {};
}

Result<std::optional<std::string>> HeadlessBackend::save_dialog(const SaveDialogOptions&) {
  std::lock_guard lock(mu_);
  calls_.push_back("save_dialog");
  // An empty answer means the dialog was cancelled, which is a success and not an Error.
  return save_answer_;
}

}  // namespace fw
