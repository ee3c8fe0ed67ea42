#include <windows.h>

#include "platform/os_error.hpp"
#include "platform/win32/text.hpp"

namespace vellora_launcher::platform {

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
