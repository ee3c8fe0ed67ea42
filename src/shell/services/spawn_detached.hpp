// Starting programs that outlive the launcher.
#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace vellora_launcher::shell::services {

// Starts argv[0] (looked up in PATH) with its own session, standard input and output on
// /dev/null, and does not wait for it. Fails when it cannot be started.
vellora::Result<void> spawn_detached(const std::vector<std::string>& argv);

// Starts `exe` with `args` once this process has ended: the child waits for a pipe whose writing
// end only this process holds, so the new copy never meets the old one (single-instance guard).
vellora::Result<void> spawn_after_exit(const std::string& exe, const std::vector<std::string>& args);

}  // namespace vellora_launcher::shell::services
