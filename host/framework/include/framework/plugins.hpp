// Plugins: registered on the builder in order, set up by build() in the same order.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace fw {

class Plugin {
 public:
  virtual ~Plugin() = default;
  // Unique name; also the key of its settings in Context::plugin_config.
  virtual std::string_view name() const = 0;
  // The command kind this plugin answers ("fs" answers "fs.*"); empty: none.
  virtual std::string_view command_kind() const { return {}; }
  // Called once by build(), in registration order. `config` is the plugin's settings or null.
  virtual Status setup(AppHandle& /*app*/, const Json* /*config*/) { return {}; }
  // A page's call of "<kind>.<name>", after the authority allowed it; runs on a worker thread.
  // nullopt: no such command.
  virtual std::optional<Result<Json>> command(AppHandle& /*app*/, std::string_view /*name*/,
                                              const Invocation& /*call*/) {
    return std::nullopt;
  }
  // Main thread: a window was created and is not shown yet.
  virtual void window_created(AppHandle& /*app*/, const WindowHandle& /*window*/) {}
  // Main thread: a window event, before the window's own handlers.
  virtual void window_event(AppHandle& /*app*/, const WindowEvent& /*event*/) {}
  // Once, when the loop has ended or AppHandle::cleanup() is called.
  virtual void cleanup(AppHandle& /*app*/) {}
};

namespace plugins {

// Called on the main thread of the running instance with the second start's arguments (program
// path first) and working directory.
using SecondInstanceFn =
    std::function<void(AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// "single-instance": a Unix socket in $XDG_RUNTIME_DIR (else /tmp/<identifier>-<uid>, 0700),
// named after the identifier. A second start hands over its arguments and working directory and
// ends the process with code 0 inside build(). Register it first.
std::unique_ptr<Plugin> single_instance(SecondInstanceFn on_second_instance);

struct WindowStateOptions {
  // In <XDG config>/<Identity::config_folder>/.
  std::string file_name = ".window-state.json";
};
// "window-state": size, position, maximised, full screen and decorations of every window, saved at
// clean-up and restored when a window of that label is created.
std::unique_ptr<Plugin> window_state(WindowStateOptions options = {});

// "fs": fs.mkdir, fs.write_file, fs.write, fs.open (write only) inside the authority's path scope.
// Paths are relative to a base directory ("base_dir": "document", ...) or absolute.
std::unique_ptr<Plugin> fs();
// "dialog": dialog.save.
std::unique_ptr<Plugin> dialog();
// "opener": opener.open_url (URL scope of the authority), opener.reveal_item_in_dir.
std::unique_ptr<Plugin> opener();
// "notification": notification.is_permission_granted, request_permission, notify. A missing
// notification service is a refusal, never a crash.
std::unique_ptr<Plugin> notification();
// "deep-link": reads "desktop"."schemes" from its settings (the schemes offered at install time).
std::unique_ptr<Plugin> deep_link();
// "updater": updater.check and updater.download_and_install with its settings ("endpoints",
// "pubkey", "requireSignedVersion", "windows"). No endpoints: the check fails with
// "no update endpoints set". Release records, signatures and the transports: framework/updater.hpp.
std::unique_ptr<Plugin> updater();

}  // namespace plugins
}  // namespace fw
