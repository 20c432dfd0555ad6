/*
 * Parses and prints version numbers, fills in the compiled-in settings and package identity, and
 * joins them with the asset table and the command grants. build_context collects these parts in an
 * AppContext, and to_framework then turns that into the form the framework takes. The asset
 * provider keeps only a reference to the table, so the table must outlive every holder of the
 * provider. Page requests reach the table through AssetProvider::resolve.
 */
#include "app_config.hpp"

#include <charconv>

#include "assets.hpp"
#include "capabilities.hpp"
#include "texts.hpp"

namespace sorvanel {

namespace {

// Refuses the empty string and leading zeros: "0" and "10" pass, "01" does not.
bool is_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The bound includes s.size() so that a trailing dot is caught: "a." gives "a", then an empty
  // part at index 2.
  while (start <= s.size()) {
    const std::size_t end = std::min(s.find('.', start), s.size());
    const std::string_view part = s.substr(start, end - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may contain dashes: "1.2.3+a-b" has the build "a-b"
  // and no pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!is_identifiers(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifiers(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view number = text.substr(start, end - start);
    if (!is_number(number)) return std::nullopt;
    // The digits are already checked, so what can fail here is a number too large for 64 bits.
    if (std::from_chars(number.data(), number.data() + number.size(), *parts[i]).ec != std::errc{}) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

AppConfig make_app_config(const UpdaterSettings& updater) {
  AppConfig c;
  c.product_name = "Sorvanel";
  c.version = "1.1.0";
  c.identifier = "com.mirovast.sorvanel";
  c.frontend_dist = "../../web/dist";
  c.dev_url = "http://localhost:5173";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.plugins["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({"sorvanel"})}}}};
  c.plugins["updater"] = {
      {"endpoints", updater.endpoints},
      {"pubkey", updater.pubkey},
      {"requireSignedVersion", true},
      {"windows",
       {{"installMode", "basicUi"},
        {"installerArgs", nlohmann::json::array({"/SILENT", "/NORESTART", "/RESTARTAPP=1"})}}},
  };
  return c;
}

PackageIdentity make_package_identity() {
  PackageIdentity p;
  p.name = "Sorvanel";
  // The result is dereferenced without a test, so the literal must stay one that parse accepts. It
  // repeats the version in make_app_config, which is the one to_framework passes on.
  p.version = *SemVer::parse("1.1.0");
  p.authors = "Mirovast";
  p.description = std::string(texts::kDescription);
  p.short_name = "sorvanel";
  return p;
}

fw::AssetResponse AssetProvider::resolve(std::string_view path) const {
  auto found = resolveAsset(table_, path);
  // resolveAsset falls back to index.html, so a 404 means that not even that entry could be found
  // and decoded.
  if (!found) return fw::AssetResponse{{}, "text/plain", 404};
  return fw::AssetResponse{std::move(found->bytes), std::move(found->content_type), 200};
}

fw::Context AppContext::to_framework() const {
  fw::Context c;
  c.identity = {config.product_name, config.version, config.identifier, package.short_name};
  c.plugin_config = config.plugins;
  if (default_window_icon) {
    // The pixel data must match these dimensions at four bytes a pixel: 16 * 16 * 4 = 1024.
    c.default_window_icon = fw::Image::copy_of(DEFAULT_WINDOW_ICON_SIZE, DEFAULT_WINDOW_ICON_SIZE, *default_window_icon);
  }
  c.assets = assets;
  c.authority = capabilities;
  return c;
}

AppContext build_context(const AssetTable& assets, const UpdaterSettings& updater) {
  AppContext context;
  context.config = make_app_config(updater);
  context.package = make_package_identity();
  context.default_window_icon = std::span<const std::uint8_t>(DEFAULT_WINDOW_ICON);
  context.assets = std::make_shared<const AssetProvider>(assets);
  context.capabilities = std::make_shared<const CapabilitySet>(CapabilitySet::compiled());
  return context;
}

}  // namespace sorvanel
