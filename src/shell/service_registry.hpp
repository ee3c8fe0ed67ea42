// The shell's side of register_service: the lookup the command channel does for "plugin:" calls.
#pragma once

#include <string_view>

#include "shell/service.hpp"

namespace vellora_launcher::shell {

// The handler registered under `name`, or an empty function.
ServiceHandler find_service(std::string_view name);

}  // namespace vellora_launcher::shell
