/*
 * Decides which framework commands a window may call and which paths and URLs those commands may
 * touch. compiled() fills a grant table and per-kind scopes from constants; allows, allows_path
 * and allows_url then only read them. Paths are reduced to their real location before they are
 * compared, while URLs are matched as plain text. A command, path or URL that matches no entry is
 * refused, and in the scopes a deny entry overrides an allow entry.
 */
#include "capabilities.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "framework/paths.hpp"
#include "texts.hpp"

namespace sorvanel {

namespace {

// The label put on each grant by compiled(). allows compares it exactly, so a window with another
// label gets none of these grants.
constexpr std::string_view kMainWindow = "main";
// Stands for the user's Documents folder in path patterns. allows_path replaces it at check time,
// and a pattern that does not start with it matches nothing.
constexpr std::string_view kDocumentVariable = "$DOCUMENT";

// One row of the grant table; compiled() makes a separate GrantedCommand from each name in it.
struct Kind {
  std::string_view kind;
  std::initializer_list<std::string_view> names;
};

// Each kind of the framework's core grants its whole default set; the plugins' commands are named
// one by one. Window setters, file reads, the separate update download and install, and every
// command of the deep-link, window-state and single-instance plugins stay out.
const std::initializer_list<Kind> kGrants = {
    {fw::kinds::kApp,
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {fw::kinds::kEvent, {"emit", "emit_to", "listen", "unlisten"}},
    {fw::kinds::kImage, {"from_bytes", "from_path", "new", "rgba", "size"}},
    {fw::kinds::kMenu,
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {fw::kinds::kPath,
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {fw::kinds::kResources, {"close"}},
    {fw::kinds::kTray,
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {fw::kinds::kWebview, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {fw::kinds::kWindow,
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    {fw::kinds::kDialog, {"save"}},
    {fw::kinds::kFs, {"mkdir", "open", "write", "write_file"}},
    {fw::kinds::kNotification, {"is_permission_granted", "notify", "request_permission"}},
    {fw::kinds::kOpener, {"open_url", "reveal_item_in_dir"}},
    {fw::kinds::kUpdater, {"check", "download_and_install"}},
};

std::optional<std::filesystem::path> xdg_documents() {
  return fw::user_dir(fw::UserDir::Document, [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. An
    // unset variable is reported as nothing, distinct from one set to an empty value.
    if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
    return std::nullopt;
  });
}

// Absolute, "." and ".." gone and every symbolic link resolved, dangling ones included, component
// by component as the system would walk it; the part that does not exist is taken as written.
std::optional<std::filesystem::path> settle(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  const fs::path relative = absolute.relative_path();
  std::vector<fs::path> pending(relative.begin(), relative.end());
  // Reversed so that the next component is at the back, which makes the vector a stack onto which
  // link targets can be pushed.
  std::reverse(pending.begin(), pending.end());
  fs::path settled = absolute.root_path();
  int links = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Everything in settled is already free of links, so its parent is the true one. If /a/link
      // points to /b/c, then /a/link/../x settles to /b/x and not to /a/x.
      settled = settled.parent_path();
      continue;
    }
    const fs::path next = settled / part;
    const fs::file_status status = fs::symlink_status(next, ec);
    // A missing component is acceptable, since a file about to be created has no entry yet. Other
    // errors, such as a folder that may not be searched, leave the location unknown and fail the
    // whole call.
    if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    if (status.type() != fs::file_type::symlink) {
      settled = next;
      continue;
    }
    // The count covers the whole walk and not one component, so a path that crosses more than 40
    // links is refused even without a loop.
    if (++links > 40) return std::nullopt;  // a loop
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return std::nullopt;
    // A relative target continues from settled, which is still the folder that holds the link,
    // because the link's own name was never appended.
    if (target.is_absolute()) settled = target.root_path();
    const fs::path rest = target.relative_path();
    std::vector<fs::path> parts(rest.begin(), rest.end());
    // Pushed last to first, so the target's first component is walked next and the rest of the
    // original path follows after the target.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
  }
  return settled;
}

// Whether `path` is `root` or lies below it, component by component.
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    // Whole components are compared, so "/docs/ab" is not within "/docs/a" as a plain prefix test
    // would say. A path that runs out before the root does is outside it.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

// "*" is the only wildcard and matches any run of characters, including none and including "/".
// The pattern must cover the whole text, and letter case counts.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one backtrack point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star swallows one more character and matching restarts behind it.
      // With "a*bc" and "abbc", the star first takes nothing and fails at the second "b"; it then
      // takes one "b" and "bc" matches the rest.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

CapabilitySet CapabilitySet::compiled(DocumentsDir documents) {
  CapabilitySet set;
  for (const Kind& kind : kGrants) {
    for (std::string_view name : kind.names) {
      GrantedCommand command{std::string(kind.kind), std::string(name), {std::string(kMainWindow)}, {}, true};
      // std::move is only a cast here: key() has run on the intact command before emplace moves
      // from it.
      set.granted_.emplace(command.key(), std::move(command));
    }
  }
  set.scopes_[std::string(fw::kinds::kFs)] = GlobalScope{
      {nlohmann::json{{"path", std::string(kDocumentVariable) + "/" + std::string(texts::kDocumentsFolder) + "/**"}}},
      {}};
  set.scopes_[std::string(fw::kinds::kOpener)] = GlobalScope{
      {nlohmann::json{{"url", "mailto:*"}}, nlohmann::json{{"url", "tel:*"}}, nlohmann::json{{"url", "http://*"}},
       nlohmann::json{{"url", "https://*"}}},
      {}};
  // The function is stored, not its result, so the folder is looked up again at each path check.
  // An empty argument selects the environment-based look-up.
  set.documents_ = documents ? std::move(documents) : DocumentsDir(xdg_documents);
  return set;
}

bool CapabilitySet::allows(std::string_view window, std::string_view origin, std::string_view command) const {
  // Answered ahead of the grant table, so neither the window label nor the origin is looked at for
  // this command.
  if (command == TAKE_PENDING_DEEP_LINK) return true;
  const auto found = granted_.find(command);
  if (found == granted_.end()) return false;
  const GrantedCommand& grant = found->second;
  if (grant.local_only && origin != fw::kInternalOrigin) return false;
  for (const std::string& label : grant.windows) {
    if (label == window) return true;
  }
  return false;
}

bool CapabilitySet::allows_path(const std::filesystem::path& path) const {
  // The request is judged by where it really leads, so ".." and links cannot make an outside path
  // look like one inside. A path that cannot be settled is refused.
  const auto settled = settle(path);
  if (!settled) return false;
  const auto documents = documents_();
  const auto matches = [&](const nlohmann::json& entry) {
    const auto value = entry.find("path");
    if (value == entry.end() || !value->is_string()) return false;
    std::string pattern = value->get<std::string>();
    if (!pattern.starts_with(kDocumentVariable)) return false;
    if (!documents) return false;
    // The Documents folder itself is followed if it is a link; the folders below it are not.
    const auto base = settle(*documents);
    if (!base) return false;
    pattern.erase(0, kDocumentVariable.size());
    const bool subtree = pattern.ends_with("/**");
    if (subtree) pattern.resize(pattern.size() - 3);
    const std::filesystem::path root = (*base / std::filesystem::path(pattern).relative_path()).lexically_normal();
    return subtree ? within(*settled, root) : *settled == root;
  };
  const auto scope = scopes_.find(fw::kinds::kFs);
  if (scope == scopes_.end()) return false;
  bool allowed = false;
  for (const auto& entry : scope->second.allow) allowed = allowed || matches(entry);
  // Runs after the allow entries, so one matching deny entry is final whatever the order of the
  // lists. An empty allow list permits nothing.
  for (const auto& entry : scope->second.deny) allowed = allowed && !matches(entry);
  return allowed;
}

bool CapabilitySet::allows_url(std::string_view url) const {
  const auto matches = [&](const nlohmann::json& entry) {
    const auto value = entry.find("url");
    return value != entry.end() && value->is_string() && glob_match(value->get<std::string>(), url);
  };
  const auto scope = scopes_.find(fw::kinds::kOpener);
  if (scope == scopes_.end()) return false;
  bool allowed = false;
  for (const auto& entry : scope->second.allow) allowed = allowed || matches(entry);
  for (const auto& entry : scope->second.deny) allowed = allowed && !matches(entry);
  return allowed;
}

}  // namespace sorvanel
