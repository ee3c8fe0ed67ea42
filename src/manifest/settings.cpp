#include "manifest/settings.hpp"

namespace vellora_launcher::manifest {

SecuritySettings build_security_settings() { return {}; }
AppSwitches build_app_switches() { return {}; }
BuildSettings build_build_settings() { return {}; }
BundleSettings build_bundle_settings() { return {}; }
PluginSettings build_plugin_settings() { return {}; }

}  // namespace vellora_launcher::manifest
