// What the host supplies to the framework: who may call which command, and the page's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The origin of the host's own pages (the embedded assets under the "app" scheme).
inline constexpr std::string_view kInternalScheme = "app";
inline constexpr std::string_view kInternalOrigin = "app://localhost";

// Command names as the page sends them: "<kind>.<name>" for the framework's own commands and the
// plugins' commands; the host's own commands (handled by the command handler) have no dot.
//   app.*          bundle_type identifier name register_listener remove_listener
//                  supports_multiple_windows version framework_version
//   event.*        emit emit_to listen unlisten          (the bridge's listen/emit/unlisten)
//   image.*        from_bytes from_path new rgba size
//   menu.*         append create_default get insert ... text
//   path.*         basename dirname extname is_absolute join normalize resolve resolve_directory
//   resources.*    close
//   tray.*         get_by_id new remove_by_id set_icon ... set_visible
//   webview.*      get_all_webviews internal_toggle_devtools webview_position webview_size
//   window.*       inner_size outer_size inner_position outer_position is_maximized ... title,
//                  and the setters set_title set_size set_position ... (the page is refused them)
//   dialog.*       save
//   fs.*           mkdir open write write_file read_file read read_text_file seek stat truncate ...
//   notification.* is_permission_granted notify request_permission
//   opener.*       open_url reveal_item_in_dir
//   updater.*      check download_and_install download install
// The framework answers an unknown name with "unknown command: <name>" (after the authority check).
namespace kinds {
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kMenu = "menu";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kResources = "resources";
inline constexpr std::string_view kTray = "tray";
inline constexpr std::string_view kWebview = "webview";
inline constexpr std::string_view kWindow = "window";
inline constexpr std::string_view kDialog = "dialog";
inline constexpr std::string_view kFs = "fs";
inline constexpr std::string_view kNotification = "notification";
inline constexpr std::string_view kOpener = "opener";
inline constexpr std::string_view kUpdater = "updater";
}  // namespace kinds

// Asked before every call from a page, the host's own commands included (the host's implementation
// is where those are let through). `window` is the calling window's label, `origin` the calling
// frame's origin (e.g. "app://localhost"), `command` the full name ("fs.write_file",
// "take_pending_deep_link"). A refusal rejects the page's promise with "command not allowed: <name>".
// May be called from any thread; must not block.
struct CommandAuthority {
  virtual ~CommandAuthority() = default;
  virtual bool allows(std::string_view window, std::string_view origin, std::string_view command) const = 0;

  // The file-system plugin's scope: `path` is absolute and normalised, with symbolic links resolved
  // as far as the path exists. Asked for every path a fs.* command touches.
  virtual bool allows_path(const std::filesystem::path& path) const = 0;

  // The opener plugin's scope: asked with the URL exactly as opener.open_url received it.
  virtual bool allows_url(std::string_view url) const = 0;
};

// One answer of the asset resolver. A status other than 200 fails the request (no content).
struct AssetResponse {
  std::vector<std::uint8_t> bytes;
  std::string content_type;  // e.g. "text/javascript", "text/html; charset=utf-8"
  int status = 200;
};

// Serves the internal origin. `path` is the request's path as the web view sends it, still
// percent-encoded, without query or fragment (e.g. "/", "/assets/index-abc.js", "/%D9%81.png").
// Called on the main thread for every request; must be safe to call repeatedly.
struct AssetResolver {
  virtual ~AssetResolver() = default;
  virtual AssetResponse resolve(std::string_view path) const = 0;
};

}  // namespace fw
