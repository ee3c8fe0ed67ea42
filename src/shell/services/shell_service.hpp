// Opening addresses with the system ("plugin:shell|open"), the link script that sends the pages'
// target="_blank" links there, and the navigation policy: a window never leaves our own scheme,
// and a request for a new window becomes an external open.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/service.hpp"

namespace vellora_launcher::shell {
class Application;
class Window;
}  // namespace vellora_launcher::shell

namespace vellora_launcher::shell::services {

// The program that opens an address with the user's default handler.
inline constexpr std::string_view kDefaultOpener = "xdg-open";

// Only http, https, mailto and tel addresses leave the launcher; the answer names the refusal.
vellora::Result<void> check_open_scheme(std::string_view address);

// Starts `opener address` detached (own session, no standard streams) without waiting for it.
vellora::Result<void> open_external(const std::string& address, const std::string& opener);

// "open" with {path}.
ServiceHandler make_shell_service(std::string opener = std::string(kDefaultOpener));

// The window hook: link script and navigation policy. Main thread.
void attach_link_behaviour(Application& app, Window& window, std::string opener = std::string(kDefaultOpener));

std::string link_script();

}  // namespace vellora_launcher::shell::services
