/*
 * Hands out one shared process table, made on first use; callers hold their own shared_ptr, so a
 * table still in use outlives its replacement.
 */
#include "platform/processes.hpp"

#include <mutex>

namespace vellora_launcher::platform {

namespace {
std::mutex g_table_mu;
std::shared_ptr<ProcessTable>& installed_table() {
  static std::shared_ptr<ProcessTable> t;
  return t;
}
}  // namespace

std::shared_ptr<ProcessTable> process_table() {
  std::lock_guard lock(g_table_mu);
  auto& t = installed_table();
  // Also taken after a null was installed.
  if (!t) t = make_system_process_table();
  return t;
}

void set_process_table(std::shared_ptr<ProcessTable> t) {
  std::lock_guard lock(g_table_mu);
  installed_table() = std::move(t);
}

}  // namespace vellora_launcher::platform
