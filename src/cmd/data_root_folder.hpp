// Every part of the launcher that may be the first to need the data root (the start-up, the
// configuration writer, an installation, the migration) makes it through here, so that it always
// gets the access list of platform::make_data_root.
#pragma once

#include <filesystem>
#include <system_error>

namespace vellora_launcher::cmd {

// Makes the data root `root` (data_root() but in the tests) as platform::make_data_root does; the
// failure to make it, or nothing. A folder used without the launcher's access list is logged at
// Warn, the same warning once.
std::error_code make_data_root(const std::filesystem::path& root);

}  // namespace vellora_launcher::cmd
