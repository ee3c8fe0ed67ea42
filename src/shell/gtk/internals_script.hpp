// The script the shell injects at document start into every window's page: the page-side end of
// the command channel, callbacks and channels (window.__VELLORA_INTERNALS__).
#pragma once

#include <string>
#include <string_view>

namespace vellora_launcher::shell {

std::string internals_script(std::string_view window_label);

}  // namespace vellora_launcher::shell
