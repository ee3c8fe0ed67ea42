#include <windows.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/win32/errors.hpp"
#include "platform/win32/text.hpp"

namespace vellora_launcher::platform {


// The C++ library reports some failures with errno values of the generic category. Their numbers
// are not Windows errors: FormatMessage would describe EACCES (13) as "The data is invalid." and
// EPIPE (32) as a sharing violation, which the folder move retries. They are shown as the Windows
// error they stand for, or else with the C library's text under their own number.
OsError os_error_from_errno(int e) {
  if (DWORD w = win32::windows_from_errno(e)) return os_error_from_native(static_cast<int>(w));
  char buf[256];
  std::string description = ::strerror_s(buf, sizeof buf, e) == 0 ? buf : "Unknown error";
  return {e, os_error_text(description, e)};
}

OsError os_error_from_native(int native_code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(native_code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string description;
  if (n && buf) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.remove_suffix(1);
    description = win32::to_utf8(w);
  } else {
    description = "Unknown error";
  }
  if (buf) ::LocalFree(buf);
  return {native_code, os_error_text(description, native_code)};
}

OsError last_os_error() { return os_error_from_native(static_cast<int>(::GetLastError())); }

}  // namespace vellora_launcher::platform
