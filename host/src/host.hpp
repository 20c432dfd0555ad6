// The host's start-up: plugins, command, configuration, the setup step and the fatal dialog.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/framework.hpp"

namespace sorvanel {

class AssetTable;
struct UpdaterSettings;

inline constexpr int EXIT_FATAL = 1;
inline constexpr int EXIT_START_FAILED = 101;

// The plugins in the order they are registered and set up.
std::vector<std::unique_ptr<fw::Plugin>> host_plugins();

// The host's one command handler: take_pending_deep_link; every other command is left to the
// framework.
std::optional<fw::Result<fw::Json>> handle_command(fw::AppHandle& app, const fw::Invocation& call);

// The whole start-up on the given backend; answers the process's exit code. The setup step's
// fatal errors end the process through the backend (code 1) before this returns.
int start_host(std::shared_ptr<fw::Backend> backend, const AssetTable& assets);
// The same with other updater settings than the compiled ones (the update test's build).
int start_host(std::shared_ptr<fw::Backend> backend, const AssetTable& assets, const UpdaterSettings& updater);

// Runs when the loop is ready, on the main thread.
fw::Status setup_app(fw::AppHandle& app);

// The message box of a fatal start-up error, then the end of the process with code 1.
[[noreturn]] void show_fatal_error(fw::AppHandle& app, std::string_view text);

// LOCALAPPDATA as the setup step takes it: nothing when it is unset, not UTF-8 or blank.
std::optional<std::string> usable_local_app_data(const std::optional<std::string>& value);

// LOCALAPPDATA/Mirovast/Sorvanel/WebView2: the web view's own folder.
std::filesystem::path data_folder(const std::string& local_app_data);

// The message of a data folder that could not be made.
std::string data_folder_error_text(const std::filesystem::path& folder, std::string_view error);
std::string window_error_text(std::string_view error);

}  // namespace sorvanel
