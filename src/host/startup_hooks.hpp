// What start-up registers on the application assembler, in order: the single-instance guard,
// the shared state, the set-up hook, the platform services and the command handler.
#pragma once

#include "shell/application.hpp"

namespace vellora_launcher {

void register_startup_hooks(shell::Builder& builder);

}  // namespace vellora_launcher
