// Linux keeps no list of installed Windows programs: Brackwold can have no uninstall entry here.
#include "platform/registry.hpp"

namespace vellora_launcher::platform {

std::shared_ptr<UninstallRegistry> make_system_uninstall_registry() {
  return std::make_shared<EmptyUninstallRegistry>();
}

}  // namespace vellora_launcher::platform
