// Which folders the commands may remove or report on behalf of the pages, and the module cache
// folders.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellora_launcher::cmd {

// True when Windows would take `name` for another name: a ":" makes a path relative to a drive's
// current folder or names a stream of a file, and a trailing dot or space is dropped (".. " and
// "..." name the parent).
bool is_misread_by_windows(std::string_view name);
// A single file or folder name from outside: not empty, none of "\", "/" and control characters
// (NUL included), and not misread by Windows, which leaves out "." and "..".
bool is_plain_component(std::string_view text);
// True when every component is plain-named (no "..") and the data root's components come first.
bool lies_under_data_root(const std::filesystem::path& p);
// An absolute, existing folder under the data root with no ".." component, and nothing of another
// account on its way from the data root (the folder itself included).
bool is_data_directory_valid(const std::filesystem::path& p);
// <data root>/domains/Cache/<domain_id>/<project_id>, whatever the configuration's data_path says.
std::filesystem::path module_cache_dir(std::string_view domain_id, std::string_view project_id);

}  // namespace vellora_launcher::cmd
