// The few POSIX calls the native tests use to arrange their fixtures (environment variables and
// fresh temporary folders), for the Windows build of the tests, which includes this first in
// every test source. Variables are set in UTF-16, as the launcher reads them there.
#pragma once

#ifdef _WIN32
#include <direct.h>
// Winsock 2 before windows.h, which would bring in the old winsock.h otherwise.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vellora_test_win32 {
inline std::wstring wide(const char* s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  return out;
}
}  // namespace vellora_test_win32

// Windows has no empty variables: an empty value removes the variable.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::_wgetenv(vellora_test_win32::wide(name).c_str())) return 0;
  return ::_wputenv_s(vellora_test_win32::wide(name).c_str(), vellora_test_win32::wide(value).c_str()) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return ::_wputenv_s(vellora_test_win32::wide(name).c_str(), L"") == 0 ? 0 : -1;
}

// Replaces the trailing XXXXXX with a fresh name and makes the folder.
inline char* mkdtemp(char* tmpl) {
  std::size_t len = std::strlen(tmpl);
  if (len < 6 || std::strcmp(tmpl + len - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long seed = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20);
  for (int attempt = 0; attempt < 1000; attempt++) {
    for (std::size_t i = len - 6; i < len; i++) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      tmpl[i] = kChars[(seed >> 33) % (sizeof kChars - 1)];
    }
    if (::_wmkdir(vellora_test_win32::wide(tmpl).c_str()) == 0) return tmpl;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#endif
