/*
 * Fills buffers with system random bytes, creates folders that must not exist yet, and checks
 * whether an existing entry belongs to an account this process accepts as owner. The functions
 * share no state, and each reports failure as false with errno set. The owner check also returns
 * false for a foreign owner, so callers must read errno to tell the two apart: 0 means the owner
 * was read and compared.
 */
#include <windows.h>
#include <bcrypt.h>
#include <aclapi.h>

#include <algorithm>
#include <cerrno>

#include "platform/new_entries.hpp"
#include "platform/win32/errors.hpp"

namespace vellora_launcher::platform {

bool random_bytes(void* buf, std::size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // The call takes a 32-bit length while n may be wider, so a request goes out in pieces of at
    // most 1 GiB: 2.5 GiB takes three calls.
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

bool owned_by_this_account(const std::filesystem::path& p) {
  // The entry itself: a junction or a symbolic link is opened as the link.
  const HANDLE h = ::CreateFileW(p.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = win32::errno_from_windows(::GetLastError());
    return false;
  }
  // This will point into the descriptor, which must therefore stay allocated until the last
  // EqualSid below.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                      &descriptor);
  ::CloseHandle(h);
  if (got != ERROR_SUCCESS) {
    errno = win32::errno_from_windows(got);
    return false;
  }
  bool mine = false;
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    alignas(8) unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    alignas(8) unsigned char made_by[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    // Either SID counts, because an elevated process may give new files the Administrators group
    // as owner instead of the user.
    mine = (::GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
            ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid)) ||
           (::GetTokenInformation(token, TokenOwner, made_by, sizeof made_by, &size) &&
            ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(made_by)->Owner));
    ::CloseHandle(token);
  }
  // Entries owned by SYSTEM or the Administrators group pass too, whichever account runs this.
  for (const WELL_KNOWN_SID_TYPE above : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    alignas(8) unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    mine = mine || (::CreateWellKnownSid(above, nullptr, sid, &size) && ::EqualSid(owner, sid));
  }
  ::LocalFree(descriptor);
  errno = 0;
  return mine;
}

}  // namespace vellora_launcher::platform
