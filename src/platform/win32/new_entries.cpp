#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cerrno>

#include "platform/new_entries.hpp"
#include "platform/win32/errors.hpp"

namespace vellora_launcher::platform {

bool random_bytes(void* buf, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(n, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      errno = EIO;
      return false;
    }
    out += piece;
    n -= piece;
  }
  return true;
}

// CreateDirectoryW fails with ERROR_ALREADY_EXISTS on anything at the name, a reparse point
// (link or junction) included, and does not follow one.
bool create_new_folder(const std::filesystem::path& p) {
  if (::CreateDirectoryW(p.c_str(), nullptr)) return true;
  errno = win32::errno_from_windows(::GetLastError());
  return false;
}

}  // namespace vellora_launcher::platform
