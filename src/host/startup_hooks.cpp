#include "host/startup_hooks.hpp"

#include <memory>

#include "host/dispatcher.hpp"
#include "host/handshake.hpp"
#include "host/second_instance.hpp"
#include "host/setup.hpp"
#include "paths/paths.hpp"

#include "shell/services/services.hpp"

namespace vellora_launcher {

void register_startup_hooks(shell::Builder& builder) {
  // Copies that share one data root would share its config.json: one of them runs at a time.
  builder.single_instance(
      [](shell::Application& app, std::vector<std::string> args, std::string cwd) {
        on_second_instance(app, std::move(args), std::move(cwd));
      },
      std::filesystem::absolute(data_root()).lexically_normal().string());
  builder.manage(std::make_shared<SharedWindowReady>());
  builder.setup(setup_app);
  shell::register_platform_services(builder);
  builder.invoke_handler(dispatch_command);
}

}  // namespace vellora_launcher
