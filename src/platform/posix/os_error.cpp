// Linux errors in the launcher's text form. The description is the system's own; the number is
// Windows' where a rule of the launcher depends on it (or where errno's own number would collide
// with one of those), else errno's.
#include <cerrno>

#include "platform/os_error.hpp"

namespace vellora_launcher::platform {

namespace {
int windows_number(int e) {
  switch (e) {
    case ENOENT: return kOsErrorNotFound;
    case ENOTDIR: return 3;        // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM: return kOsErrorAccessDenied;
    case EBUSY:
    case ETXTBSY: return kOsErrorSharingViolation;
    case EROFS: return 19;         // ERROR_WRITE_PROTECT
    case EPIPE: return 109;        // ERROR_BROKEN_PIPE (errno 32 would read as "in use")
    case ENOSPC: return 112;       // ERROR_DISK_FULL
    case ENOTEMPTY: return 145;    // ERROR_DIR_NOT_EMPTY
    case EEXIST: return 183;       // ERROR_ALREADY_EXISTS
    case EIO: return 1117;         // ERROR_IO_DEVICE (errno 5 would read as "access denied")
    default: return e;
  }
}
}  // namespace

OsError os_error_from_native(int native_code) {
  int code = windows_number(native_code);
  return {code, os_error_text(std::generic_category().message(native_code), code)};
}

OsError last_os_error() { return os_error_from_native(errno); }

OsError os_error_from_errno(int e) { return os_error_from_native(e); }

}  // namespace vellora_launcher::platform
