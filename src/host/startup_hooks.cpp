#include "host/startup_hooks.hpp"

namespace vellora_launcher {

void register_startup_hooks(shell::Builder&) {}

}  // namespace vellora_launcher
