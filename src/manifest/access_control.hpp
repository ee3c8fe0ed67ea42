// Which window may call which platform command, and the scopes of those commands.
#pragma once

namespace vellora_launcher::manifest {

struct AccessControl {};

AccessControl build_access_control();

}  // namespace vellora_launcher::manifest
