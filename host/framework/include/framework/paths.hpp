// The user's folders, resolved the same way by the framework and by the host's scopes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

class AppHandle;

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

enum class UserDir { Home, Document, Download, Desktop, Picture, Video, Audio, Config, Data, Cache, Runtime, Temp };

// Names as the page passes them to path.resolve_directory: "home", "document", "download",
// "desktop", "picture", "video", "audio", "config", "data", "cache", "runtime", "temp".
std::optional<UserDir> user_dir_from_name(std::string_view name);

// XDG rules: $XDG_CONFIG_HOME/user-dirs.dirs for Documents and the like (else ~/Documents ...),
// $XDG_CONFIG_HOME or ~/.config, $XDG_DATA_HOME or ~/.local/share, $XDG_CACHE_HOME or ~/.cache,
// $XDG_RUNTIME_DIR (none when unset). Nothing when HOME is needed and unset.
std::optional<std::filesystem::path> user_dir(UserDir dir, const EnvLookup& env);
std::optional<std::filesystem::path> user_dir(UserDir dir, const AppHandle& app);

// Lexical: absolute (against `base`), "." and ".." resolved, no trailing separator.
std::filesystem::path normalize_path(const std::filesystem::path& path, const std::filesystem::path& base);

// Absolute and normalised, with symbolic links resolved for the part of the path that exists.
std::filesystem::path resolve_existing_prefix(const std::filesystem::path& absolute);

}  // namespace fw
