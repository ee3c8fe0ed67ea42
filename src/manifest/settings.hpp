// Security, build, bundle and service settings of the manifest.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace vellora_launcher::manifest {

struct SecuritySettings {};
struct AppSwitches {};
struct BuildSettings {};
struct BundleSettings {};
// Settings of the platform services by service name; only the self-updater has any.
using PluginSettings = std::map<std::string, nlohmann::json>;

SecuritySettings build_security_settings();
AppSwitches build_app_switches();
BuildSettings build_build_settings();
BundleSettings build_bundle_settings();
PluginSettings build_plugin_settings();

}  // namespace vellora_launcher::manifest
