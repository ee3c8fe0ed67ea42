#include "shell/services/services.hpp"

#include "shell/application.hpp"
#include "shell/service.hpp"
#include "shell/services/common.hpp"

namespace vellora_launcher::shell {

void register_platform_services(Builder& builder) {
  (void)builder;
}

}  // namespace vellora_launcher::shell
