// The configuration compiled into the host: the record, the package identity and the default
// window icon, and the application context built from them at start-up.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace sorvanel {

class AssetTable;
class CapabilitySet;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none

  // "MAJOR.MINOR.PATCH[-pre][+build]", numbers without leading zeros.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
  // Build metadata takes no part in comparisons.
  friend bool operator==(const SemVer& a, const SemVer& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release;
  }
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // relative to the host's configuration folder
  std::string dev_url;        // development builds only
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none: nothing is inserted into pages
  // Plugin settings by plugin name: exactly "deep-link" and "updater".
  std::map<std::string, nlohmann::json> plugins;
};

inline constexpr std::size_t DEFAULT_WINDOW_ICON_SIZE = 16;
// 16x16 RGBA, rows from the top: the 16x16 image of icons/icon.ico. Constant data.
extern const std::span<const std::uint8_t, 1024> DEFAULT_WINDOW_ICON;

// The deployment settings of the updater, compiled in from the build's settings.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};
UpdaterSettings compiled_updater_settings();

AppConfig make_app_config(const UpdaterSettings& updater = compiled_updater_settings());
PackageIdentity make_package_identity();

// The host's asset table as the framework's resolver of the internal origin.
class AssetProvider final : public fw::AssetResolver {
 public:
  explicit AssetProvider(const AssetTable& table) : table_(table) {}
  fw::AssetResponse resolve(std::string_view path) const override;
  const AssetTable& table() const { return table_; }

 private:
  const AssetTable& table_;
};

struct AppContext {
  AppConfig config;
  PackageIdentity package;
  std::optional<std::span<const std::uint8_t>> default_window_icon;  // 16x16 RGBA
  std::shared_ptr<const AssetProvider> assets;
  std::shared_ptr<const CapabilitySet> capabilities;

  // What the framework is built from.
  fw::Context to_framework() const;
};

// Builds the whole context; allocation failure is its only failure (std::bad_alloc).
AppContext build_context(const AssetTable& assets, const UpdaterSettings& updater = compiled_updater_settings());

}  // namespace sorvanel
