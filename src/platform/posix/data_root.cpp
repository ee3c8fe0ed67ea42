/*
 * Creates the folder with its missing parents; one already there succeeds, and `warning` stays
 * empty.
 */
#include "platform/data_root.hpp"

namespace vellora_launcher::platform {

DataRootFolder make_data_root(const std::filesystem::path& root) {
  DataRootFolder out;
  std::filesystem::create_directories(root, out.failure);
  return out;
}

}  // namespace vellora_launcher::platform
