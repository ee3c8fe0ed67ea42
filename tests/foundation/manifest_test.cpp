/*
 * Pins the application's built-in manifest to the values written out here, so a change to its
 * identity, version or windows has to be made in both places. The manifest comes from two
 * builders, build_app_manifest and build_manifest_on_big_stack, whose results must agree; the
 * window list is also taken straight from build_windows. The last tests check the small parsers
 * for the bundle type marker and for version text, including how versions are ordered.
 */
#include <gtest/gtest.h>

#include "host/run.hpp"
#include "manifest/manifest.hpp"

using namespace vellora_launcher;
using namespace vellora_launcher::manifest;

TEST(Manifest, IdentityAndPackageInfo) {
  auto m = build_manifest_on_big_stack();
  EXPECT_EQ(m.product_name, "Vellora");
  EXPECT_EQ(m.main_binary_name, "Vellora");
  EXPECT_EQ(m.version, "2.1.10");
  EXPECT_EQ(m.identifier, "com.vellora.launcher");
  EXPECT_EQ(m.package_info.name, "Vellora");
  EXPECT_EQ(m.package_info.crate_name, "Vellora");
  EXPECT_EQ(m.package_info.description, "A launcher for the Vellora apps");
  const auto& v = m.package_info.version;
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.patch, 10u);
  EXPECT_TRUE(v.pre.empty());
  EXPECT_TRUE(v.build.empty());
  EXPECT_EQ(v.to_string(), *m.version) << "the version text and the package version agree";
  EXPECT_FALSE(m.app_icon.has_value());
  EXPECT_FALSE(m.global_scripts.has_value());
}

// Each builder makes one of the two manifests, so this compares the two paths as well as two runs.
// Only the four parts below are compared.
TEST(Manifest, TwoBuildsAreEqual) {
  auto a = build_app_manifest();
  auto b = build_manifest_on_big_stack();
  EXPECT_EQ(a.windows, b.windows);
  EXPECT_EQ(a.package_info.version, b.package_info.version);
  EXPECT_EQ(a.identifier, b.identifier);
  EXPECT_EQ(a.plugin_settings, b.plugin_settings);
}

TEST(Manifest, WindowDefinitions) {
  auto w = build_windows();
  // An assertion that ends the test, because the loop below indexes w[0] to w[2] and a shorter
  // list would be read past its end.
  ASSERT_EQ(w.size(), 3u);
  // Rows are matched by index, so the order of the windows counts too. An empty bg means no colour
  // is set, which is distinct from opaque black, {0, 0, 0, 255}.
  struct Want {
    const char* label;
    const char* page;
    double width, height;
    bool resizable, closable, always_on_top;
    std::optional<Rgba> bg;
  } want[] = {
      {"splash_window", "splash.html", 450, 300, false, true, true, std::nullopt},
      {"migration_window", "migration.html", 450, 300, false, false, true, Rgba{0, 0, 0, 255}},
      {"main", "index.html", 800, 600, true, true, false, Rgba{0, 0, 0, 255}},
  };
  for (size_t i = 0; i < 3; i++) {
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(w[i].label, want[i].label);
    EXPECT_EQ(w[i].page, want[i].page);
    EXPECT_EQ(w[i].title, "Vellora Launcher");
    EXPECT_EQ(w[i].width, want[i].width);
    EXPECT_EQ(w[i].height, want[i].height);
    EXPECT_EQ(w[i].min_width, want[i].width) << "the minimum size equals the size";
    EXPECT_EQ(w[i].min_height, want[i].height);
    EXPECT_EQ(w[i].resizable, want[i].resizable);
    EXPECT_EQ(w[i].closable, want[i].closable);
    EXPECT_EQ(w[i].always_on_top, want[i].always_on_top);
    EXPECT_EQ(w[i].background_colour, want[i].bg);
    EXPECT_TRUE(w[i].maximizable && w[i].minimizable && w[i].centred && w[i].create_at_start && w[i].focus);
    EXPECT_FALSE(w[i].visible);
    EXPECT_FALSE(w[i].decorations);
  }
}

TEST(Manifest, BundleTypeMarker) {
  // The match is exact and case-sensitive: "MSI" gives "msi", while "msi" and the longer "MSIX"
  // give nothing.
  std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}, {"MSI", "msi"}, {"NSS", "nsis"},
      {"msi", std::nullopt}, {"MSIX", std::nullopt}, {"", std::nullopt}, {"EXE", std::nullopt},
  };
  for (auto& [text, want] : cases) EXPECT_EQ(bundle_type_of(text), want) << text;
  EXPECT_EQ(bundle_type_of(bundle_type_marker_text()), "msi");
}

TEST(SemVer, ParseAndOrder) {
  // Too few parts, a leading zero and a part that is not a number are each refused.
  EXPECT_FALSE(parse_semver("2.1"));
  EXPECT_FALSE(parse_semver("02.1.0"));
  EXPECT_FALSE(parse_semver("2.1.x"));
  auto a = *parse_semver("2.1.10"), b = *parse_semver("2.1.9"), c = *parse_semver("2.1.10-rc.1");
  EXPECT_GT(compare_semver(a, b), 0) << "10 is a number, not text";
  EXPECT_LT(compare_semver(c, a), 0) << "a pre-release comes before its release";
  EXPECT_EQ(parse_semver("1.0.0-alpha.1+build.5")->to_string(), "1.0.0-alpha.1+build.5");
}
