// Where Brackwold, the earlier launcher, kept its things, and the marker of a finished migration.
// Every path is built anew from the environment on every call.
#pragma once

#include <filesystem>

namespace vellora_launcher::migration {

// program_data_dir() joined with "Brackwold": the domain cache, one folder per application
// ("Brackwold" + the application's name) and config.json.
std::filesystem::path brackwold_data_dir();
// PROGRAMFILES (when set and valid text, else the platform's program folder) joined with
// "Brackwold": the installation folder.
std::filesystem::path brackwold_program_dir();

// An existing folder: its attributes (links followed) can be read and say folder.
bool is_existing_folder(const std::filesystem::path& p);

}  // namespace vellora_launcher::migration
