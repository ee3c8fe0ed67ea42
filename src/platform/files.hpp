// File attributes that std::filesystem does not cover the same way on every system.
#pragma once

#include <filesystem>

namespace vellora_launcher::platform {

// Whether the entry (links followed) is read-only: the read-only attribute on Windows; on Linux a
// missing owner write permission, which for a folder is what keeps its entries from being deleted.
// False when the attributes cannot be read.
bool is_read_only(const std::filesystem::path& p);
// Clears what is_read_only tests and keeps every other attribute. False when that failed.
bool clear_read_only(const std::filesystem::path& p);

// Whether the standard error stream is a console (a terminal).
bool stderr_is_terminal();

}  // namespace vellora_launcher::platform
