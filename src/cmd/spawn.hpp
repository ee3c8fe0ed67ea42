// Starting a program that the launcher never waits for: a detached child in its own session,
// with its standard streams on /dev/null so it can never block on them, reaped at once so no
// zombie is left behind.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace vellora_launcher::cmd {

// Starts `program` (a path, or a name looked up in PATH when `search_path`) with `args`.
// Returns once the program has been executed, or the reason it could not be.
vellora::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                     bool search_path);

#ifdef _WIN32
// The command line that makes the started program's C runtime see `program` and `args` again.
std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& args);
#endif

}  // namespace vellora_launcher::cmd
