// Every line of the configuration and application code goes through the host's logging facade
// (threshold, repeat filter, call site). Tests may watch the lines handed to it.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <system_error>
#include <string_view>

#include "delog/delog.hpp"

namespace vellora_launcher::cmd {

using delog::LogLevel;

void log_line(LogLevel level, std::string_view message,
         std::source_location where = std::source_location::current());

// Tests only: sees every line before the facade's threshold and repeat filter; nullptr to stop.
using LogObserver = std::function<void(LogLevel, const std::string&)>;
void set_log_observer(LogObserver observer);

// "[name()]" of a function of this module, e.g. label("read_config") == "[read_config()]".
std::string label(std::string_view function_name);

// An operating-system error as the launcher shows it: "<description> (os error <n>)".
std::string os_error_text(int errnum);
// The same for an error of std::filesystem: on Windows its number is a Windows error, not errno.
std::string os_error_text(const std::error_code& ec);

}  // namespace vellora_launcher::cmd
