// A folder link for the tests' Windows build: a junction, which, unlike a symbolic link, needs
// no right of its own (`mklink /J` makes the same). std::filesystem of this toolchain makes no
// links on Windows at all.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vl_test {

// Makes `link` (which must not exist) a junction to the folder `target`. "" when it is made,
// else why not: Wine, for one, makes none (and its CreateSymbolicLinkW reports success without
// making anything, so the result is checked, not trusted).
inline std::string make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  auto why = [](const char* what, DWORD code) {
    return std::string("this system makes no folder junction (") + what + ": " + std::system_category().message(static_cast<int>(code)) + ")";
  };
  std::error_code ec;
  const std::wstring to = L"\\??\\" + fs::absolute(target, ec).make_preferred().wstring();
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return why("CreateDirectoryW", ::GetLastError());
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    ::RemoveDirectoryW(link.c_str());
    return why("CreateFileW", code);
  }
  // A mount point's reparse data: tag, length, then the substitute name and an empty print name,
  // each ended by a NUL that the lengths leave out.
  const auto name_bytes = static_cast<WORD>(to.size() * sizeof(wchar_t));
  const WORD data_bytes = static_cast<WORD>(8 + name_bytes + 2 + 2);
  std::vector<char> buf(8 + data_bytes, 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD head[6] = {data_bytes, 0, 0, name_bytes, static_cast<WORD>(name_bytes + 2), 0};
  std::memcpy(buf.data(), &tag, 4);
  std::memcpy(buf.data() + 4, head, sizeof head);
  std::memcpy(buf.data() + 16, to.c_str(), name_bytes);
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0, &got, nullptr);
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!ok || !(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::RemoveDirectoryW(link.c_str());
    return ok ? "this system reported a folder junction but made none" : why("FSCTL_SET_REPARSE_POINT", code);
  }
  return "";
}

}  // namespace vl_test
#endif
