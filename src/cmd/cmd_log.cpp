#include "cmd/cmd_log.hpp"

#include <cstring>
#include <mutex>

namespace vellora_launcher::cmd {

namespace {
std::mutex g_observer_mu;
LogObserver g_observer;
}  // namespace

void log_line(LogLevel level, std::string_view message, std::source_location where) {
  {
    std::lock_guard lock(g_observer_mu);
    if (g_observer) g_observer(level, std::string(message));
  }
  delog::log(level, message, where);
}

void set_log_observer(LogObserver observer) {
  std::lock_guard lock(g_observer_mu);
  g_observer = std::move(observer);
}

std::string label(std::string_view function_name) {
  return delog::function_label(std::string("vellora_launcher::cmd::") + std::string(function_name));
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string rather than buf).
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace vellora_launcher::cmd
