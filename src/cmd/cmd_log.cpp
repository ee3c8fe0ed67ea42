/*
 * Passes each log line first to an optional observer and then to delog, and builds the function
 * labels and system-error texts that such lines carry. The observer is shared by all threads and
 * guarded by one mutex.
 */
#include "cmd/cmd_log.hpp"

#include <cstring>
#include <mutex>

#include "platform/file_io.hpp"
#include "platform/os_error.hpp"

namespace vellora_launcher::cmd {

namespace {
std::mutex g_observer_mu;
LogObserver g_observer;
}  // namespace

void log_line(LogLevel level, std::string_view message, std::source_location where) {
  {
    // The lock is held while the observer runs, so an observer must not call log_line or
    // set_log_observer: the mutex is not recursive.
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
#ifdef _WIN32
  // Shown as the Windows error the errno value stands for, as everything else on Windows is.
  return platform::os_error_from_errno(errnum).text;
#else
  return platform::errno_description(errnum) + " (os error " + std::to_string(errnum) + ")";
#endif
}

std::string os_error_text(const std::error_code& ec) {
#ifdef _WIN32
  return platform::os_error_from(ec).text;
#else
  return os_error_text(ec.value());
#endif
}

}  // namespace vellora_launcher::cmd
