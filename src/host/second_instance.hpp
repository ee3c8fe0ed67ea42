// What the running copy does when a second copy of the program is started.
#pragma once

#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace vellora_launcher {

// The WARN line: package name, the arguments in their debug form, the working folder.
std::string second_instance_line(const std::string& package_name, const std::vector<std::string>& args,
                                 const std::string& cwd);

// Logs the line and emits single-instance with {args, cwd}; the windows are left as they are.
void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace vellora_launcher
