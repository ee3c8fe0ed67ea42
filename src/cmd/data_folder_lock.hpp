// The lock on the data root that one running copy of the launcher holds for its whole run: an
// exclusive lock on the file ".instance.lock" there. The single-instance guard ends a second copy
// before it starts; where the guard cannot see the first copy (another network namespace, a data
// root reached by another path), this lock still can. Copies that share the data root share
// config.json and the applications' folders, while the locks of one process (CONFIG_LOCK,
// hold_app_folder) hold inside it alone; so a copy that finds this lock held by another does not
// tidy the data root, install, uninstall or migrate, and writes no config.json.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"

namespace vellora_launcher::cmd {

// How the attempt to take the lock ended.
struct DataFolderLock {
  enum class Outcome {
    Held,     // this process holds it
    Refused,  // another copy holds it: from then on data_folder_refusal() refuses
    Missing,  // it could not be taken for another reason (`cause`); the run goes on without it
  };
  Outcome outcome = Outcome::Held;
  std::string cause;  // why it is not held, for the log
};

// Takes the lock for the rest of the process (start-up does, before anything changes the data
// root). Only another copy holding it is a refusal: a lock file that cannot be opened or locked
// for any other reason (a folder in its place, a full disk) guards nothing, and a run that it
// stopped would be crippled by a fault of the folder's, told as another copy that is not there.
DataFolderLock take_data_folder_lock();

// The error text, logged at Error, that a change of the data root answers in a copy that another
// copy's lock refused; nothing when this process may change it (it holds the lock, went on
// without one it could not take, or never asked for it, as the tests that call the commands
// directly).
std::optional<std::string> data_folder_refusal();

namespace detail {
// Lets go of the lock and forgets that it was asked for (tests).
void release_data_folder_lock();
}  // namespace detail

}  // namespace vellora_launcher::cmd
