// The platform services that the pages reach as "plugin:<service>|<command>": window control, app
// information, process, link opening, the HTTP bridge, the self-updater and resources, plus the
// window hooks they need (drag-region and link scripts, navigation policy, resize event).
#pragma once

namespace vellora_launcher::shell {

class Builder;

// Registers every service above with register_service and adds the window hooks to `builder`.
// Called once by the host during start-up, before the application is built.
void register_platform_services(Builder& builder);

}  // namespace vellora_launcher::shell
