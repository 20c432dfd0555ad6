/*
 * Finds the user's standard folders from the environment and brings paths into one comparable
 * form. A folder name is first mapped to a UserDir value, which user_dir then resolves through the
 * XDG variables, the user-dirs.dirs file and defaults below the home folder. The environment comes
 * in as a function, so the same rules work with any source of variables. A folder that cannot be
 * determined is an empty result and not an error.
 */
#include "framework/paths.hpp"

#include <fstream>
#include <system_error>

#include "framework/app.hpp"

namespace fw {

namespace fs = std::filesystem;

// The match is exact and in lower case; "documents" or "Home" finds nothing.
std::optional<UserDir> user_dir_from_name(std::string_view name) {
  static const std::pair<std::string_view, UserDir> kNames[] = {
      {"home", UserDir::Home},       {"document", UserDir::Document}, {"download", UserDir::Download},
      {"desktop", UserDir::Desktop}, {"picture", UserDir::Picture},   {"video", UserDir::Video},
      {"audio", UserDir::Audio},     {"config", UserDir::Config},     {"data", UserDir::Data},
      {"cache", UserDir::Cache},     {"runtime", UserDir::Runtime},   {"temp", UserDir::Temp},
  };
  for (const auto& [n, d] : kNames)
    if (n == name) return d;
  return std::nullopt;
}

namespace {

std::optional<fs::path> env_path(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;  // relative XDG values are to be ignored
  return p;
}

// One entry of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<fs::path> user_dirs_entry(const fs::path& config, const fs::path& home, std::string_view key) {
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  // A missing file simply yields no lines. A matching line with an unusable value does not end the
  // search; a later one for the same key can still count.
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    auto eq = line.find('=', start);
    if (eq == std::string::npos || line.compare(start, eq - start, key) != 0) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the character after it taken as it is, so an escaped quote
      // becomes a plain quote.
      if (value[i] == '\\' && i + 1 < value.size()) {
        out += value[++i];
      } else {
        out += value[i];
      }
    }
    // The 5 is the length of $HOME: with the home /home/u, "$HOME/Docs" becomes /home/u/Docs.
    // Other values must begin with a slash or they are passed over.
    if (out.rfind("$HOME", 0) == 0) return fs::path(home.string() + out.substr(5));
    if (!out.empty() && out.front() == '/') return fs::path(out);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_dir(UserDir dir, const EnvLookup& env) {
  auto home = env_path(env, "HOME");
  auto config = env_path(env, "XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  // For folders the user can move: an entry in user-dirs.dirs wins, else the fallback below home.
  // Without a home there is no answer, even if the file holds an absolute path.
  auto special = [&](std::string_view key, const char* fallback) -> std::optional<fs::path> {
    if (!home) return std::nullopt;
    if (config) {
      if (auto p = user_dirs_entry(*config, *home, key)) return p->lexically_normal();
    }
    return *home / fallback;
  };
  switch (dir) {
    case UserDir::Home:
      return home;
    case UserDir::Config:
      return config;
    case UserDir::Data:
      if (auto p = env_path(env, "XDG_DATA_HOME")) return p;
      if (home) return *home / ".local" / "share";
      return std::nullopt;
    case UserDir::Cache:
      if (auto p = env_path(env, "XDG_CACHE_HOME")) return p;
      if (home) return *home / ".cache";
      return std::nullopt;
    case UserDir::Runtime:
      // Has no default, so without the variable the caller gets an empty result.
      return env_path(env, "XDG_RUNTIME_DIR");
    case UserDir::Temp:
      if (auto p = env_path(env, "TMPDIR")) return p;
      return fs::path("/tmp");
    case UserDir::Document:
      return special("XDG_DOCUMENTS_DIR", "Documents");
    case UserDir::Download:
      return special("XDG_DOWNLOAD_DIR", "Downloads");
    case UserDir::Desktop:
      return special("XDG_DESKTOP_DIR", "Desktop");
    case UserDir::Picture:
      return special("XDG_PICTURES_DIR", "Pictures");
    case UserDir::Video:
      return special("XDG_VIDEOS_DIR", "Videos");
    case UserDir::Audio:
      return special("XDG_MUSIC_DIR", "Music");
  }
  return std::nullopt;
}

std::optional<fs::path> user_dir(UserDir dir, const AppHandle& app) {
  return user_dir(dir, [&app](std::string_view name) { return app.env(name); });
}

// Purely textual: with the base /x, "a/../b/" becomes /x/b. The base is used only for relative
// paths and should be absolute itself. Stripping the final slash gives a folder one spelling, with
// "/" left as it is.
fs::path normalize_path(const fs::path& path, const fs::path& base) {
  fs::path p = path.is_absolute() ? path : base / path;
  p = p.lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Follows links in the part that exists and normalizes the rest as text, so a file about to be
// created can be resolved too. If the lookup fails, the given path is only normalized.
fs::path resolve_existing_prefix(const fs::path& absolute) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(absolute, ec);
  if (ec) p = absolute;
  return normalize_path(p, "/");
}

}  // namespace fw
