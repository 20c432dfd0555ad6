// The application: builder with plugins, one command handler and one setup step, the event loop,
// windows, menus, the tray icon, app-wide events and exit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/authority.hpp"
#include "framework/result.hpp"

namespace fw {

using Json = nlohmann::json;

class Backend;
class Plugin;
class AppHandle;
namespace detail {
class Core;
}

// ---- images ----

// RGBA, 4 bytes a pixel, rows from the top. Owns its pixels.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  static Image copy_of(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    return Image{width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
  }
  bool valid() const { return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4; }
};

// ---- what the host hands to build() ----

struct Identity {
  std::string name;          // "Sorvanel"
  std::string version;       // "1.1.0"
  std::string identifier;    // "com.mirovast.sorvanel"
  std::string config_folder; // folder name under the user's XDG config folder: "sorvanel"
};

struct Context {
  Identity identity;
  // Plugin settings by plugin name ("deep-link", "updater"); a plugin without an entry runs on
  // its defaults.
  std::map<std::string, Json> plugin_config;
  std::optional<Image> default_window_icon;
  std::shared_ptr<const AssetResolver> assets;       // required
  std::shared_ptr<const CommandAuthority> authority; // required: without it every call is refused
};

// ---- windows ----

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct WindowOptions {
  std::string label;                    // "main"
  std::string url = "index.html";       // relative: a page of the internal origin; else absolute
  std::string title;
  Size inner_size{800, 600};            // logical pixels
  std::optional<Size> min_inner_size;   // logical pixels
  std::filesystem::path data_directory; // the web view's profile; the web view keeps all its data below it
  bool resizable = true;
  bool decorations = true;
  bool visible = true;                  // shown when created
  std::optional<Image> icon;            // none: the context's default window icon
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };
  Kind kind;
  std::string window;
  // Only for CloseRequested, only inside the handler: the window stays open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// A window by label. Cheap to copy; may be used from any thread. Every operation is posted to the
// event loop and returns at once; an error only when the window or the loop is gone.
class WindowHandle {
 public:
  WindowHandle(std::shared_ptr<detail::Core> core, std::string label);
  const std::string& label() const { return label_; }

  Status show();
  Status hide();
  Status unminimize();
  Status set_focus();
  // Handlers run on the main thread, in the order attached, for every event of this window.
  Status on_window_event(WindowEventHandler handler);

 private:
  std::shared_ptr<detail::Core> core_;
  std::string label_;
};

// ---- menus and the tray ----

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // kept for the menu model; the tray shows none
};

struct Menu {
  std::vector<MenuItem> items;
};

struct MenuEvent {
  std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string tray_id;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  Position position;
};

using MenuEventHandler = std::function<void(AppHandle&, const MenuEvent&)>;
using TrayEventHandler = std::function<void(AppHandle&, const TrayEvent&)>;

struct TrayOptions {
  std::string id;                      // "main-tray"
  Image icon;
  std::string tooltip;
  Menu menu;
  bool show_menu_on_left_click = true; // false: a left click is a Click event, the menu opens on the right
  MenuEventHandler on_menu_event;      // main thread
  TrayEventHandler on_tray_event;      // main thread
};

class TrayHandle {
 public:
  TrayHandle(std::shared_ptr<detail::Core> core, std::string id);
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<detail::Core> core_;
  std::string id_;
};

// ---- app-wide events ----

struct Event {
  std::string name;
  Json payload;                 // null when none was given
  std::optional<std::string> window;  // the page's window label when a page emitted it
};

using EventHandler = std::function<void(const Event&)>;
using ListenerId = std::uint64_t;

// ---- commands ----

struct Invocation {
  std::string command;  // "take_pending_deep_link", "fs.write_file", ...
  Json args;            // an object; {} when the page passed none
  std::string window;   // calling window's label
  std::string origin;   // calling frame's origin
};

// The host's one command handler. Runs on a worker thread. Answer nullopt for a command that
// is not the host's: the framework's own commands and the plugins' then get it.
using CommandHandler = std::function<std::optional<Result<Json>>(AppHandle&, const Invocation&)>;

// The setup step, run once on the main thread when the loop is ready. An error ends the run:
// run() then answers Error{"failed to setup app: " + message}.
using SetupFn = std::function<Status(AppHandle&)>;

// ---- message box ----

struct MessageBoxOptions {
  std::string title;
  std::string text;                 // Persian text; left-to-right runs are isolated by the backend
  std::string button = "بستن";      // the single button
};

// ---- the application ----

// Shared handle to the running application. Cheap to copy; thread-safe unless a method says
// "main thread".
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core);

  // Main thread. A failure carries a displayable description (e.g. the web view could not start).
  Result<WindowHandle> create_window(const WindowOptions& options);
  std::optional<WindowHandle> get_window(std::string_view label) const;

  // An empty id, or two items with one id in a menu, is an error.
  Result<MenuItem> create_menu_item(std::string id, std::string text, bool enabled = true,
                                    std::optional<std::string> accelerator = std::nullopt);
  Result<Menu> create_menu(std::vector<MenuItem> items);
  // Main thread.
  Result<TrayHandle> create_tray(TrayOptions options);

  std::optional<Image> default_window_icon() const;
  const Identity& identity() const;

  // To every target: the native listeners (on the main thread) and every page that listens.
  Status emit(std::string_view event, const Json& payload = nullptr);
  // Native listener of an app-wide event from any source; called on the main thread.
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);

  // Asks the event loop to end; run() then returns `code`. (The loop also ends, with code 0, when
  // the last window is destroyed and there is no tray icon.) An error when the loop does not run
  // (not yet started, or already ended): call cleanup() and end the process yourself.
  Status exit(int code);
  // The plugins' clean-up (window state saved); runs once, later calls do nothing.
  void cleanup();

  // The process's environment and command line, through the backend (the headless backend's are
  // set by the test). Values are raw bytes; nothing is checked for UTF-8.
  std::optional<std::string> env(std::string_view name) const;
  std::vector<std::string> args() const;  // program path first

  Backend& backend() const;
  const std::shared_ptr<detail::Core>& core() const { return core_; }

 private:
  std::shared_ptr<detail::Core> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<detail::Core> core);
  AppHandle handle() const;
  // Starts the backend, enters the event loop on the calling thread (the main thread) and calls
  // the setup step when the loop is ready. Returns the exit code given to exit(), or an error
  // when the backend cannot start (e.g. no display) or the setup step failed.
  Result<int> run();

 private:
  std::shared_ptr<detail::Core> core_;
};

class Builder {
 public:
  explicit Builder(std::shared_ptr<Backend> backend);
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plugins are set up by build(), in the order registered here. Their names must be unique.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupFn setup);

  // Sets the plugins up in order. The single-instance plugin ends the process here (code 0) when
  // another instance runs. An error: a plugin failed, or the context lacks assets or authority.
  Result<App> build(Context context);

 private:
  std::shared_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupFn setup_;
};

}  // namespace fw
