// The application manifest: the configuration compiled into the executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/access_control.hpp"
#include "manifest/assets.hpp"
#include "manifest/settings.hpp"
#include "manifest/window_spec.hpp"

namespace vellora_launcher::manifest {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// Parses "major.minor.patch[-pre][+build]"; nullopt for anything else.
std::optional<SemVer> parse_semver(std::string_view text);
// Orders by major, minor, patch and then pre-release precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view crate_name;  // the source package the program is built from
};

struct AppManifest {
  // identity
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;

  std::vector<WindowSpec> windows;
  SecuritySettings security;
  AppSwitches app;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugin_settings;
  const AssetProvider* assets = nullptr;
  std::optional<Icon> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  PackageInfo package_info;
  AccessControl access_control;
  std::optional<std::vector<std::string_view>> global_scripts;
};

AppManifest build_app_manifest();

// The three windows, in creation order.
std::vector<WindowSpec> build_windows();

// The installer kind named by the executable's bundle-type marker: "deb", "rpm", "appimage", "msi",
// "nsis" for the 3-byte codes "DEB", "RPM", "APP", "MSI", "NSS"; nullopt for anything else.
std::optional<std::string> bundle_type_of(std::string_view marker_text);
// The marker text compiled into this executable.
std::string_view bundle_type_marker_text();

}  // namespace vellora_launcher::manifest
