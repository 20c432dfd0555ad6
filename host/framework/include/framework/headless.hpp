// A backend without any toolkit, for tests: it records every call and lets the test drive events.
// Run App::run() on a thread of its own (that thread is "the main thread"); the driving methods
// below post onto the loop and wait until the loop has handled them.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.hpp"

namespace fw {

// Thrown by HeadlessBackend::exit_process (a second start ending itself).
struct ProcessExit {
  int code;
};

struct PageReply {
  bool ok = false;
  Json value;         // when ok
  std::string error;  // when not ok
};

struct TrayRecord {
  std::string id;
  std::string tooltip;
  Image icon;
  Menu menu;
  bool show_menu_on_left_click = true;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- the process, as the test sets it (nothing is read from the real environment) ----
  // At start the environment holds only HOME and XDG_RUNTIME_DIR, two fresh folders under a
  // temporary root that goes with the backend, so tests never meet a real instance or state file.
  const std::filesystem::path& root() const { return root_; }
  void set_env(const std::string& name, const std::string& value);
  void unset_env(const std::string& name);
  void set_args(std::vector<std::string> args);
  void set_cwd(std::string cwd);

  // ---- failures to inject ----
  void fail_start(std::string error);
  void fail_window_creation(std::string error);
  void fail_tray_creation(std::string error);
  void set_notifications_available(bool available);
  void set_save_dialog_answer(std::optional<std::string> path);
  void fail_open_uri(std::string error);
  // Ready is not delivered until release_ready().
  void hold_ready();
  void release_ready();

  // ---- what happened ----
  // One line per call: "start", "window.create main", "window.show main", "window.hide main",
  // "window.unminimize main", "window.focus main", "window.set_title main <t>", "tray.create main-tray",
  // "message_box <title>", "notify <title>", "open_uri <uri>", "reveal <path>", "save_dialog",
  // "exit_process <code>", "quit_loop".
  std::vector<std::string> calls() const;
  bool called(std::string_view line) const;
  void clear_calls();
  std::vector<MessageBoxOptions> message_boxes() const;
  std::optional<WindowOptions> window_options(std::string_view label) const;
  std::optional<WindowGeometry> window_geometry(std::string_view label) const;
  std::optional<TrayRecord> tray(std::string_view id) const;
  // Events the framework delivered to a window's page, oldest first: {"event":..., "payload":...}.
  std::vector<Json> page_events(std::string_view label) const;
  std::vector<std::string> notifications() const;  // "title|body"
  const BridgeSetup& bridge_setup() const { return bridge_; }

  // ---- driving (the loop must run on another thread) ----
  // Answers whether the close was prevented. A close that is not prevented destroys the window.
  bool request_close(const std::string& label);
  void click_tray(const std::string& tray_id, MouseButton button, ButtonState state,
                  TrayEvent::Kind kind = TrayEvent::Kind::Click);
  void choose_menu_item(const std::string& tray_id, const std::string& item_id);
  // A page call with the right token, as window.__HOST__.invoke would send it.
  PageReply page_invoke(const std::string& label, const std::string& command, const Json& args = Json::object(),
                        const std::string& origin = std::string(kInternalOrigin));
  // Any message text, as the relay would pass it on.
  PageReply page_message(const std::string& label, const std::string& message);
  void page_reload(const std::string& label);
  void set_geometry(const std::string& label, const WindowGeometry& geometry);
  // A second start arriving at this instance (without a socket).
  void second_instance(std::vector<std::string> args, std::string cwd);
  // Waits until the loop runs and every task posted so far (ready included) ran. False after
  // `timeout_ms` (e.g. the loop never starts).
  bool wait_idle(int timeout_ms = 5000);
  // Waits until run_loop() has ended.
  bool wait_stopped(int timeout_ms = 5000);

  // ---- Backend ----
  std::string_view name() const override { return "headless"; }
  std::optional<std::string> env(std::string_view name) const override;
  std::vector<std::string> args() const override;
  std::string cwd() const override;
  [[noreturn]] void exit_process(int code) override;
  Status start(std::shared_ptr<const AssetResolver> assets, BridgeSetup bridge, LoopHooks hooks) override;
  void run_loop() override;
  void quit_loop() override;
  void post(std::function<void()> task) override;
  bool on_loop_thread() const override;
  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options, NativeWindowSink& sink) override;
  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options, NativeTraySink& sink) override;
  void show_message_box(const MessageBoxOptions& options) override;
  Status open_uri(std::string_view uri) override;
  Status reveal_item(const std::filesystem::path& path) override;
  bool notifications_available() override;
  Status notify(std::string_view title, std::optional<std::string_view> body) override;
  Result<std::optional<std::string>> save_dialog(const SaveDialogOptions& options) override;

  // Internal to the headless windows and tray.
  struct WindowState;
  struct TrayState;
  void record(std::string line);

 private:
  void run_on_loop(std::function<void()> task);

  std::filesystem::path root_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string, std::less<>> env_;
  std::vector<std::string> args_{"sorvanel"};
  std::string cwd_ = "/";
  std::optional<std::string> fail_start_, fail_window_, fail_tray_, fail_open_;
  bool notifications_ = true;
  std::optional<std::string> save_answer_;
  bool hold_ready_ = false;
  bool ready_released_ = false;
  std::vector<std::string> calls_;
  std::vector<MessageBoxOptions> boxes_;
  std::vector<std::string> notes_;
  std::deque<std::function<void()>> queue_;
  std::size_t posted_ = 0, done_ = 0;
  bool running_ = false, quit_ = false, stopped_ = false;
  std::thread::id loop_thread_;
  std::shared_ptr<const AssetResolver> assets_;
  BridgeSetup bridge_;
  LoopHooks hooks_;
  std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<TrayState>, std::less<>> trays_;
};

}  // namespace fw
