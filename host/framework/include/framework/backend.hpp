// What a backend (Linux GTK/WebKitGTK, headless) implements for the framework's core. The host's
// own code uses only Backend::show_message_box (its fatal dialog).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace fw {

// How the page reaches native code: a main-world script defines window.__HOST__ and talks through
// document events to a relay in an isolated script world, which alone sees the message handler.
struct BridgeSetup {
  std::string main_world_script;  // defines window.__HOST__
  std::string relay_script;       // runs in `world`, holds the per-run token
  std::string world = "hostbridge";
  std::string handler = "host";
  std::string allowed_origin{kInternalOrigin};  // scripts run only in frames of this origin
  std::string token;
};

// Called by the backend, on the main thread, for a window's web view.
struct NativeWindowSink {
  virtual ~NativeWindowSink() = default;
  // Answers true when the close was prevented.
  virtual bool close_requested() = 0;
  virtual void window_event(WindowEvent::Kind kind) = 0;
  // A message from the bridge's relay; `reply` may be called later, on the main thread, once.
  using Reply = std::function<void(bool ok, std::string json_or_error)>;
  virtual void page_message(std::string message, Reply reply) = 0;
  // A new document was committed: the old page's listeners are gone.
  virtual void page_loading() = 0;
};

struct WindowGeometry {
  Size inner_size;
  Size outer_size;
  Position inner_position;
  Position outer_position;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool visible = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  double scale_factor = 1.0;
  std::string title;
};

// Main thread only.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_inner_size(Size size) = 0;
  virtual void set_position(Position position) = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void set_decorations(bool decorations) = 0;
  virtual WindowGeometry geometry() const = 0;
  // Whether `position` with the window's size lies on a monitor (a restored position may not).
  virtual bool on_screen(Position position, Size size) const = 0;
  // Hands an app-wide event to the page's bridge: {"event": name, "payload": value}.
  virtual void deliver_event(const std::string& json) = 0;
};

struct NativeTraySink {
  virtual ~NativeTraySink() = default;
  virtual void menu_event(const std::string& item_id) = 0;
  virtual void tray_event(const TrayEvent& event) = 0;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
};

struct SaveDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
};

// What the loop tells the core.
struct LoopHooks {
  std::function<void()> ready;
  // A second start's arrival, when the backend has its own way to deliver one (headless).
  std::function<void(std::vector<std::string> args, std::string cwd)> second_instance;
};

// Wraps each left-to-right run of a line (a path, a Latin word, a number with its punctuation) in
// U+2066 ... U+2069, so that Persian text around it does not reorder it.
std::string isolate_ltr_runs(std::string_view text);

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;

  // ---- the process ----
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  virtual std::vector<std::string> args() const = 0;
  virtual std::string cwd() const = 0;
  // Ends the process at once (a second start). The headless backend throws fw::ProcessExit.
  [[noreturn]] virtual void exit_process(int code) = 0;

  // ---- the loop ----
  // Before the loop: opens the display, registers the internal scheme served by `assets`.
  virtual Status start(std::shared_ptr<const AssetResolver> assets, BridgeSetup bridge, LoopHooks hooks) = 0;
  // Runs on the calling thread until quit_loop(); calls hooks.ready once, inside the loop.
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;                       // any thread
  virtual void post(std::function<void()> task) = 0;  // any thread; runs on the loop's thread
  virtual bool on_loop_thread() const = 0;

  // ---- windows and the tray (main thread) ----
  // The window is created hidden; the core shows it when asked to.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                              NativeWindowSink& sink) = 0;
  virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options, NativeTraySink& sink) = 0;

  // ---- services (any thread) ----
  // Blocks until dismissed. Without a display: the title and text on stderr.
  virtual void show_message_box(const MessageBoxOptions& options) = 0;
  virtual Status open_uri(std::string_view uri) = 0;
  virtual Status reveal_item(const std::filesystem::path& path) = 0;
  virtual bool notifications_available() = 0;
  virtual Status notify(std::string_view title, std::optional<std::string_view> body) = 0;
  // nullopt: the user cancelled.
  virtual Result<std::optional<std::string>> save_dialog(const SaveDialogOptions& options) = 0;
};

}  // namespace fw
