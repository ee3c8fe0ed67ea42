// Security, build, bundle and service settings of the manifest.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/url.hpp"

namespace vellora_launcher::manifest {

// The shell's own scheme, from which it serves the embedded asset table, and the address under
// which the pages live. The scheme source stands in every directive of the policy.
inline constexpr std::string_view kAssetScheme = "vellora";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kPageBase = "vellora://localhost/";

// Directive name to its sources, separated by single blanks. A hash map: the order in which the
// policy lists its directives carries no meaning.
using CspDirectives = std::unordered_map<std::string, std::string>;

struct AssetProtocolSettings {
  bool enabled = false;            // the asset scheme for local files
  std::vector<std::string> allow;  // path scope: none allowed
  std::vector<std::string> deny;
  bool operator==(const AssetProtocolSettings&) const = default;
};

// How the pages talk to the shell: directly, with no isolating frame in between.
enum class BridgePattern { Direct, Isolated };

struct SecuritySettings {
  std::optional<CspDirectives> csp;
  std::optional<CspDirectives> dev_csp;            // none
  std::vector<std::string> untouched_directives;   // the shell adds no nonce or hash to these
  bool freeze_prototype = false;
  AssetProtocolSettings asset_protocol;
  BridgePattern pattern = BridgePattern::Direct;
  std::optional<std::map<std::string, std::string>> headers;  // extra response headers: none
  std::vector<std::string> capabilities;                     // compiled in separately
  bool operator==(const SecuritySettings&) const = default;
};

struct AppSwitches {
  bool tray_icon = false;
  bool global_api_object = false;  // the pages reach the shell through their own client
  bool macos_private_api = false;
  bool linux_app_id = false;
  bool operator==(const AppSwitches&) const = default;
};

struct BuildSettings {
  Url dev_url;                // the development server
  std::string frontend_dist;  // relative to the manifest's folder at build time
  std::optional<std::string> before_dev_command, before_build_command;
  bool operator==(const BuildSettings&) const = default;
};

struct WebviewInstall {
  enum class Mode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };
  Mode mode = Mode::DownloadBootstrapper;
  bool silent = true;
  std::optional<std::string> fixed_runtime_path;  // only in the fixed-runtime mode
  bool operator==(const WebviewInstall&) const = default;
};

struct BundleSettings {
  std::vector<std::string> icons;
  WebviewInstall windows_webview_install;
  bool operator==(const BundleSettings&) const = default;
};

// Settings of the platform services by service name; only the self-updater has any.
using PluginSettings = std::map<std::string, nlohmann::ordered_json>;

// The six directives of the pages' content security policy.
CspDirectives build_csp_directives();
SecuritySettings build_security_settings();
AppSwitches build_app_switches();
BuildSettings build_build_settings();
BundleSettings build_bundle_settings();
PluginSettings build_plugin_settings();

// The policy text sent with a page: every directive as its name, a blank and its sources, joined
// by "; ". "script-src" and "style-src" get the page's CSP hashes only when they are not among the
// untouched directives (exact names); the delivered settings list both, so the text goes out as
// stored. Empty when the settings carry no policy.
std::string csp_policy_text(const SecuritySettings& security, std::span<const std::string_view> page_hashes = {});

}  // namespace vellora_launcher::manifest
