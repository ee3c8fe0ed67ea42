#include <map>
#include <mutex>
#include <string>

#include "shell/command.hpp"
#include "shell/service.hpp"
#include "shell/service_registry.hpp"

namespace vellora_launcher::shell {

namespace {
std::mutex g_mu;
std::map<std::string, ServiceHandler, std::less<>>& services() {
  static auto* m = new std::map<std::string, ServiceHandler, std::less<>>();
  return *m;
}
}  // namespace

void register_service(std::string name, ServiceHandler handler) {
  std::lock_guard lock(g_mu);
  services()[std::move(name)] = std::move(handler);
}

ServiceHandler find_service(std::string_view name) {
  std::lock_guard lock(g_mu);
  auto it = services().find(name);
  return it == services().end() ? ServiceHandler{} : it->second;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace vellora_launcher::shell
