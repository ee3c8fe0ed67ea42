// The small services: app information, the process, resources, and the granted services this
// build has no implementation for.
#pragma once

#include <string>

#include "manifest/manifest.hpp"
#include "shell/service.hpp"

namespace vellora_launcher::shell::services {

// name, version, identifier, bundle_type. `manifest`: fixed (tests); nullptr: the caller's.
ServiceHandler make_app_service(const manifest::AppManifest* manifest = nullptr);

// restart (start our executable again once this process has ended, then exit) and exit {code}.
// Neither replies on success: the process ends.
ServiceHandler make_process_service();

// close {rid}.
ServiceHandler make_resources_service();

// Every command answers "plugin:<service>|<command> is not supported on this platform".
ServiceHandler make_unsupported_service(std::string service);

// The arguments this process was started with, without the program path.
std::vector<std::string> own_arguments();

}  // namespace vellora_launcher::shell::services
