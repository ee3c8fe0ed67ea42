// The one place where the launcher's data root is made. On Windows it sits in ProgramData, whose
// access list lets every account of the machine create files and folders in every folder below
// it (and own what it creates): there, what another account plants in the data root (an
// application's version folder, a library beside an installed program) would be started with
// this user's rights. So the data root gets an access list of its own that nothing above it
// changes (protected): full control for this account, SYSTEM and the Administrators group, read
// and execute for the Users group (every account that may log on to the machine, as ProgramData
// itself lets read, but not Guests or anonymous logons, which Everyone would take in), handed
// down to everything below. On Linux the data root is under the user's own home, which no other
// account may write into: it is made with the usual mode (umask), nothing more.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vellora_launcher::platform {

struct DataRootFolder {
  // Set when there is no folder at `root` and none could be made; nothing else then holds.
  std::error_code failure;
  // Set when the folder is there but is used without the launcher's access list (it belongs to
  // another account, is a link, or the list could not be set): why, for the log.
  std::string warning;
};

// Makes `root` with its missing parents (those with the access their own parents hand down) and
// gives it the access list above. A folder that is already there and belongs to this account (or
// to the owner this account gives what it makes, the Administrators group when elevated) gets the
// same list, unless it has it already; one that belongs to another account, or a link, is used as
// it is.
DataRootFolder make_data_root(const std::filesystem::path& root);

}  // namespace vellora_launcher::platform
