#include "cmd/data_root_folder.hpp"

#include <mutex>
#include <string>

#include "cmd/cmd_log.hpp"
#include "platform/data_root.hpp"

namespace vellora_launcher::cmd {

std::error_code make_data_root(const std::filesystem::path& root) {
  auto made = platform::make_data_root(root);
  // Every write of config.json comes here: the same warning is logged once.
  static std::mutex mu;
  static std::string last;
  if (!made.warning.empty()) {
    std::lock_guard lock(mu);
    if (made.warning != last) log_line(LogLevel::Warn, made.warning);
    last = made.warning;
  }
  return made.failure;
}

}  // namespace vellora_launcher::cmd
