// Read-only entries for the tests, as the earlier launcher's trees hold them and the folder move
// keeps them.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "support/linux_side.hpp"
#else
#include <sys/stat.h>
#endif

namespace vl_test {

// Whether `p` itself carries the read-only mark: the attribute on Windows, no write permission
// for anyone on Linux.
inline bool is_read_only_entry(const std::filesystem::path& p) {
#ifdef _WIN32
  const DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
#else
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
#endif
}

// Makes the file or folder `p` read-only. "" when it is, else why not. On Windows the read-only
// attribute; Wine keeps none on a folder, so there the folder loses its Linux write permissions,
// which Wine reports as the attribute. On Linux a file loses its write permissions, and a folder is
// left as it is: there a folder without them keeps anyone but root from deleting what is in it,
// which is not what a read-only folder is on Windows.
inline std::string make_read_only(const std::filesystem::path& p) {
#ifdef _WIN32
  const DWORD a = ::GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return "nothing at " + p.string();
  if (::SetFileAttributesW(p.c_str(), a | FILE_ATTRIBUTE_READONLY) && is_read_only_entry(p)) return "";
  const std::string linux_name = linux_path(p);
  if (linux_name.empty()) return "this system kept no read-only attribute on " + p.string();
  return run_linux_program(L"chmod", L"a-w \"" + std::filesystem::path(linux_name).wstring() + L"\"",
                           [&] { return is_read_only_entry(p); });
#else
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec))) return "";
  std::filesystem::permissions(p, std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove, ec);
  return ec ? "cannot take the write permissions of " + p.string() + ": " + ec.message() : "";
#endif
}

}  // namespace vl_test
