// Where the launcher keeps its files. Every function reads the environment anew, never fails and
// creates nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellora_launcher {

// The folder named by ProgramData when it is set and valid UTF-8 (used unchanged, even when
// empty); otherwise the platform's machine-wide data folder.
std::filesystem::path program_data_dir();
// program_data_dir() joined with "Vellora".
std::filesystem::path data_root();
// data_root() joined with "logs".
std::filesystem::path log_dir();

// Joins two parts with one separator, unless the first part is empty or already ends with a
// separator. Kept apart from std::filesystem's operator/, which would throw away the first part
// when the second is absolute.
std::filesystem::path join_path(const std::filesystem::path& first, std::string_view second);

bool is_valid_utf8(std::string_view text);

}  // namespace vellora_launcher
