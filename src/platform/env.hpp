// Environment variables and the fixed folders the launcher falls back to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellora_launcher::platform {

// The variable's value when it is set and valid UTF-8 text (an empty value included).
std::optional<std::string> env_text(const char* name);

// Where programs are installed when PROGRAMFILES says nothing usable: "C:\Program Files" on
// Windows, /opt on Linux.
std::filesystem::path default_program_files();

}  // namespace vellora_launcher::platform
