// Which host commands the page may call, from which window and origin, and the two scopes: the
// folder tree under Documents that file commands may touch and the links the opener may open.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/authority.hpp"

namespace sorvanel {

// The host's own command; it stands outside the set and is always callable.
inline constexpr std::string_view TAKE_PENDING_DEEP_LINK = "take_pending_deep_link";

struct GrantedCommand {
  std::string kind;  // "fs"
  std::string name;  // "write_file"
  std::vector<std::string> windows;   // labels, each matching only itself
  std::vector<std::string> webviews;  // none
  bool local_only = true;             // only the host's own pages may call

  std::string key() const { return kind + "." + name; }
};

// Allow and deny entries, each an object with one key ("path" or "url").
struct GlobalScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

class CapabilitySet final : public fw::CommandAuthority {
 public:
  using DocumentsDir = std::function<std::optional<std::filesystem::path>()>;

  // The shipped set; "$DOCUMENT" is the user's Documents folder, looked up at every check.
  static CapabilitySet compiled(DocumentsDir documents = {});

  bool allows(std::string_view window, std::string_view origin, std::string_view command) const override;
  bool allows_path(const std::filesystem::path& path) const override;
  bool allows_url(std::string_view url) const override;

  const std::map<std::string, GrantedCommand, std::less<>>& granted() const { return granted_; }
  const std::map<std::string, GlobalScope, std::less<>>& scopes() const { return scopes_; }

 private:
  std::map<std::string, GrantedCommand, std::less<>> granted_;
  std::map<std::string, GlobalScope, std::less<>> scopes_;  // by plugin: "fs", "opener"
  DocumentsDir documents_;
};

// "*" stands for any run of characters, everything else for itself (case matters).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace sorvanel
