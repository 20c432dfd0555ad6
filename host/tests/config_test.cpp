// The compiled configuration record, package identity and the context handed to the framework.
#include <gtest/gtest.h>

#include "app_config.hpp"
#include "assets.hpp"
#include "capabilities.hpp"

using namespace sorvanel;
using nlohmann::json;

// Expected values are written out literally, so a change to the version, name or identifier has to
// be made here and also in the PackageIdentity and AppContext tests below.
TEST(AppConfig, RecordValues) {
  const AppConfig c = make_app_config();
  EXPECT_EQ(c.product_name, "Sorvanel");
  EXPECT_EQ(c.version, "1.1.0");
  EXPECT_EQ(c.identifier, "com.mirovast.sorvanel");
  EXPECT_EQ(c.frontend_dist, "../../web/dist");
  EXPECT_EQ(c.dev_url, "http://localhost:5173");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                       "icons/icon.icns", "icons/icon.ico"}));
  // A missing policy is an empty optional, which is distinct from a present but empty string.
  EXPECT_FALSE(c.content_security_policy.has_value());
}

TEST(AppConfig, PluginConfigurationHasExactlyTheTwoSections) {
  // Default settings are passed in explicitly so that the expected empty endpoints and key hold
  // whatever updater values the build compiled in.
  const AppConfig c = make_app_config(UpdaterSettings{});
  ASSERT_EQ(c.plugins.size(), 2u);
  EXPECT_EQ(c.plugins.at("deep-link"), json::parse(R"({"desktop": {"schemes": ["sorvanel"]}})"));
  EXPECT_EQ(c.plugins.at("updater"), json::parse(R"({
    "endpoints": [], "pubkey": "", "requireSignedVersion": true,
    "windows": {"installMode": "basicUi", "installerArgs": ["/SILENT", "/NORESTART", "/RESTARTAPP=1"]}
  })"));
  for (const char* other : {"single-instance", "window-state", "fs", "dialog", "opener", "notification"}) {
    EXPECT_FALSE(c.plugins.contains(other)) << other;
  }
}

TEST(AppConfig, UpdaterEndpointsAndKeyAreSettings) {
  const AppConfig c = make_app_config(UpdaterSettings{{"https://a.example/latest.json", "https://b.example/r"}, "KEY"});
  const json& updater = c.plugins.at("updater");
  // JSON arrays compare element by element, so this also pins the order of the endpoints.
  EXPECT_EQ(updater["endpoints"], json::parse(R"(["https://a.example/latest.json", "https://b.example/r"])"));
  EXPECT_EQ(updater["pubkey"], "KEY");
  EXPECT_EQ(updater["requireSignedVersion"], true);
  // The default record carries whatever the build compiled in.
  const UpdaterSettings compiled = compiled_updater_settings();
  EXPECT_EQ(make_app_config().plugins.at("updater")["endpoints"], json(compiled.endpoints));
  EXPECT_EQ(make_app_config().plugins.at("updater")["pubkey"], compiled.pubkey);
}

TEST(PackageIdentity, Values) {
  const PackageIdentity p = make_package_identity();
  EXPECT_EQ(p.name, "Sorvanel");
  EXPECT_EQ(p.authors, "Mirovast");
  EXPECT_EQ(p.short_name, "sorvanel");
  EXPECT_EQ(p.description, "سوروانل — سامانهٔ مدیریت کارگاه ساختمانی");
  EXPECT_EQ(p.version, (SemVer{1, 1, 0, "", ""}));
  EXPECT_EQ(p.version.to_string(), "1.1.0");
  EXPECT_TRUE(p.version.pre_release.empty());
  // Equality of SemVer ignores the build part, as the Parse test shows, so the comparison with {1,
  // 1, 0} above would not notice a stray build suffix. This check and the printed form do.
  EXPECT_TRUE(p.version.build.empty());
}

TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    bool ok;
    const char* printed;
  };
  const Case cases[] = {
      {"1.1.0", true, "1.1.0"},
      {"10.20.30", true, "10.20.30"},
      {"1.2.0-beta.1+build.7", true, "1.2.0-beta.1+build.7"},
      {"1.1", false, ""},
      {"1.1.0.0", false, ""},
      {"01.1.0", false, ""},
      {"1.1.0-", false, ""},
      {"1.1.0+", false, ""},
      {"1.1.x", false, ""},
      {"", false, ""},
      {"99999999999999999999.0.0", false, ""},
  };
  // Refused rows cover too few or too many numbers, a leading zero (01), an empty suffix after -
  // or +, a letter in place of a number, empty text, and a number of twenty nines, which exceeds
  // the 64-bit maximum of about 1.8e19.
  for (const Case& c : cases) {
    const auto v = SemVer::parse(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(v->to_string(), c.printed);
    }
  }
  // Build metadata takes no part in equality, while a pre-release tag does. Two equal versions can
  // therefore print differently, so equality cannot stand in for comparing the text.
  EXPECT_EQ(*SemVer::parse("1.1.0+abc"), *SemVer::parse("1.1.0"));
  EXPECT_FALSE(*SemVer::parse("1.1.0-rc.1") == *SemVer::parse("1.1.0"));
}

TEST(AppContext, BuildsEverythingTheFrameworkNeeds) {
  const AppContext context = build_context(EMBEDDED_ASSETS);
  ASSERT_TRUE(context.default_window_icon.has_value());
  // Comparing data pointers instead of contents proves that the icon was not copied.
  EXPECT_EQ(context.default_window_icon->data(), DEFAULT_WINDOW_ICON.data()) << "a view of the constant data";
  ASSERT_NE(context.capabilities, nullptr);
  EXPECT_EQ(context.capabilities->granted().size(), 104u);
  ASSERT_NE(context.assets, nullptr);
  // The context refers to the table by address, so whatever table is passed to build_context must
  // outlive it.
  EXPECT_EQ(&context.assets->table(), &EMBEDDED_ASSETS);

  const fw::Context f = context.to_framework();
  EXPECT_EQ(f.identity.name, "Sorvanel");
  EXPECT_EQ(f.identity.version, "1.1.0");
  EXPECT_EQ(f.identity.identifier, "com.mirovast.sorvanel");
  EXPECT_EQ(f.identity.config_folder, "sorvanel");
  EXPECT_EQ(f.plugin_config, context.config.plugins);
  ASSERT_TRUE(f.default_window_icon.has_value());
  EXPECT_EQ(f.default_window_icon->width, 16u);
  EXPECT_EQ(f.default_window_icon->height, 16u);
  // The four-iterator form of std::equal also fails when the lengths differ, so a truncated icon
  // cannot pass.
  EXPECT_TRUE(std::equal(f.default_window_icon->rgba.begin(), f.default_window_icon->rgba.end(),
                         DEFAULT_WINDOW_ICON.begin(), DEFAULT_WINDOW_ICON.end()));
  // Pointers are compared here: the framework context must use the same assets and authority
  // objects, not rebuilt ones.
  EXPECT_EQ(f.assets, context.assets);
  EXPECT_EQ(f.authority, context.capabilities);
  const auto page = f.assets->resolve("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");

  // The copy leaves the const context alone. A missing icon is not an error for to_framework; the
  // absence is passed on.
  AppContext without_icon = context;
  without_icon.default_window_icon.reset();
  EXPECT_FALSE(without_icon.to_framework().default_window_icon.has_value());
}
