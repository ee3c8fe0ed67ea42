/*
 * Connects service names to their handlers and hooks window creation. Registration happens at
 * once, while the window hook is stored in the builder and runs later for a created window, adding
 * window behaviour first and link behaviour second.
 */
#include "shell/services/services.hpp"

#include "shell/application.hpp"
#include "shell/service.hpp"
#include "shell/services/basic_services.hpp"
#include "shell/services/http_service.hpp"
#include "shell/services/shell_service.hpp"
#include "shell/services/updater_service.hpp"
#include "shell/services/window_service.hpp"

namespace vellora_launcher::shell {

// The empty braces give the default options, including the default opener.
void register_platform_services(Builder& builder) { register_platform_services(builder, {}); }

void register_platform_services(Builder& builder, const PlatformServiceOptions& options) {
  using namespace services;
  register_service("app", make_app_service());
  register_service("http", make_http_service());
  register_service("process", make_process_service());
  register_service("resources", make_resources_service());
  register_service("shell", make_shell_service(options.opener));
  register_service("updater", make_updater_service());
  register_service("window", make_window_service());
  // Granted to the pages, but without an implementation in this build; each command answers that
  // it is not supported.
  for (const char* name : {"dialog", "fs", "image", "menu", "notification", "os", "path", "tray", "webview"})
    register_service(name, make_unsupported_service(name));

  // The opener is captured by copy because the options may be a temporary, as in the overload
  // above, and are gone when the hook runs.
  builder.on_window_created([opener = options.opener](Application& app, Window& window) {
    attach_window_behaviour(app, window);
    attach_link_behaviour(app, window, opener);
  });
}

}  // namespace vellora_launcher::shell
