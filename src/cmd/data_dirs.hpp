// Which folders the commands may remove or report on behalf of the pages, and the module cache
// folders.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellora_launcher::cmd {

// Not empty, none of "\", "/", ":", and neither "." nor "..".
bool is_plain_component(std::string_view text);
// True when every component is plain-named (no "..") and the data root's components come first.
bool lies_under_data_root(const std::filesystem::path& p);
// An absolute, existing folder under the data root with no ".." component.
bool is_data_directory_valid(const std::filesystem::path& p);
// <data root>/domains/Cache/<domain_id>/<project_id>, whatever the configuration's data_path says.
std::filesystem::path module_cache_dir(std::string_view domain_id, std::string_view project_id);

}  // namespace vellora_launcher::cmd
