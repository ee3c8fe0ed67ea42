/*
 * Reads and changes the owner's write permission and tests stderr for a terminal; a failed stat
 * gives false, so false does not prove a file writable.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace vellora_launcher::platform {

bool is_read_only(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0;
}

bool clear_read_only(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  // The mask drops the file type bits: mode 0100444 becomes 0644.
  return ::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace vellora_launcher::platform
