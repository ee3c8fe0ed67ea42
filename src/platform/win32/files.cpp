/*
 * Reads and clears the read-only attribute of a path, and tells whether stderr is a console.
 */
#include <windows.h>

#include "platform/files.hpp"

namespace vellora_launcher::platform {

bool is_read_only(const std::filesystem::path& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

bool clear_read_only(const std::filesystem::path& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  // The call replaces the whole set, so the other attributes are passed back as read.
  return ::SetFileAttributesW(p.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

bool stderr_is_terminal() {
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is the test.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace vellora_launcher::platform
