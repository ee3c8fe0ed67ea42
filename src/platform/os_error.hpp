// Operating-system errors as the launcher shows them: the system's description, then
// " (os error N)". The number is the Windows error number; on Linux the errors that the launcher's
// retry rules look for (in use, access denied, not found) are mapped to those numbers, so one rule
// reads the texts of both systems.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace vellora_launcher::platform {

inline constexpr int kOsErrorNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr int kOsErrorAccessDenied = 5;   // ERROR_ACCESS_DENIED
inline constexpr int kOsErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION ("in use")

struct OsError {
  int code = 0;      // the number shown in the text
  std::string text;  // "<description> (os error <code>)"
};

// "<description> (os error <code>)".
std::string os_error_text(std::string_view description, int code);

// The error of a failed system call (errno on POSIX, GetLastError() on Windows).
OsError os_error_from_native(int native_code);
OsError last_os_error();
// The error of an errno value (the same as the native error on POSIX; on Windows the Windows
// error that the errno value stands for).
OsError os_error_from_errno(int e);
// The error held by a std::error_code of the system or generic category; any other category is
// shown by its own message and value.
OsError os_error_from(const std::error_code& ec);

// True when `text` names the OS error `code` exactly: "os error 2" does not match "os error 28".
bool mentions_os_error(std::string_view text, int code);

}  // namespace vellora_launcher::platform
