// Fault injection for the tests of the config writer: lets a test stop the process between the
// flushed temporary file and the rename, as a crash would.
#pragma once

#include <functional>

namespace vellora_launcher::cmd::store_hooks {

// Called after the temporary file is complete and closed, before it replaces config.json.
extern std::function<void()> before_rename;

}  // namespace vellora_launcher::cmd::store_hooks
