#include "platform/new_entries.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vellora_launcher::platform {

bool random_bytes(void* buf, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// mkdir does not follow a link as its last component: it fails with EEXIST on one.
bool create_new_folder(const std::filesystem::path& p) { return ::mkdir(p.c_str(), 0777) == 0; }

bool owned_by_this_account(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  errno = 0;
  return st.st_uid == ::geteuid();
}

}  // namespace vellora_launcher::platform
