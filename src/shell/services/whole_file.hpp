// Writing a whole file that something else runs next (the new executable, the installer): every
// byte written, flushed to the disk and closed, each step checked. A short write (a full disk),
// a failed flush or close leave a file that must not be started.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellora_launcher::shell::services {

// Writes `bytes` to the open descriptor `fd`, flushes it to the disk and closes it; `fd` is closed
// in every case. The error names `name` (the file) and the step and cause: "cannot write <name>:
// No space left on device".
vellora::Result<void> write_whole_file(int fd, std::string_view bytes, const std::string& name);

}  // namespace vellora_launcher::shell::services
