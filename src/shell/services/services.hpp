// The platform services that the pages reach as "plugin:<service>|<command>": window control, app
// information, process, link opening, the HTTP bridge, the self-updater and resources, plus the
// window hooks they need (drag-region and link scripts, navigation policy, resize event, edge
// resizing). The event service belongs to the command channel itself.
#pragma once

#include <string>

namespace vellora_launcher::shell {

class Builder;

struct PlatformServiceOptions {
  // The program that opens addresses with the user's default handler.
  std::string opener = "xdg-open";
};

// Registers every service above with register_service and adds the window hooks to `builder`.
// Called once by the host during start-up, before the application is built.
void register_platform_services(Builder& builder);
void register_platform_services(Builder& builder, const PlatformServiceOptions& options);

}  // namespace vellora_launcher::shell
