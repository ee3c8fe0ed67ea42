// Folder links for the tests. On Windows a junction, which, unlike a symbolic link, needs no
// right of its own (`mklink /J` makes the same); std::filesystem of this toolchain makes no links
// on Windows at all. On Linux a symbolic link.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/linux_side.hpp"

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

// Under Wine: `link` made a symbolic link to `target` from the Linux side, which Wine reports as a
// folder reparse point. "" when made, else why not.
inline std::string make_linux_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  // The link's own name does not exist yet: its folder's Linux path, then the name.
  const std::string to = linux_path(target), in = linux_path(link.parent_path());
  if (to.empty() || in.empty()) return "this is no Wine";
  const std::wstring args = L"-s \"" + std::filesystem::path(to).wstring() + L"\" \"" +
                            std::filesystem::path(in + "/" + link.filename().string()).wstring() + L"\"";
  const std::string why = run_linux_program(L"ln", args, [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
  if (!why.empty()) return why;
  if (!(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) return "Wine does not report a Linux folder link as a reparse point";
  return "";
}

// Whether the system removes a folder link itself. Wine does not: it looks at the folder a Linux
// link points at and refuses to remove a link to one that is not empty.
inline bool system_removes_folder_links() {
  return !::GetProcAddress(::GetModuleHandleW(L"ntdll"), "wine_get_version");
}

// A folder link at `link` to the folder `target`: a junction, else (under Wine) a Linux symbolic
// link that Wine reports as a reparse point. "" when made, else why none could be.
inline std::string make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::string junction = make_junction(link, target);
  if (junction.empty()) return "";
  const std::string linux_link = make_linux_folder_link(link, target);
  return linux_link.empty() ? "" : junction + "; " + linux_link;
}

}  // namespace vl_test
#else
namespace vl_test {

inline bool system_removes_folder_links() { return true; }

inline std::string make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return ec ? "cannot make a symbolic link: " + ec.message() : "";
}

}  // namespace vl_test
#endif

namespace vl_test {

// A link at `link` (which must not exist) to the file `target`: on Linux a symbolic link; on
// Windows a symbolic link (which needs the right to make one, or developer mode), else under Wine
// a Linux symbolic link. "" when made, else why none could be.
// Whether the system removes a link to a file itself. Wine does not: it deletes the file the
// link points at, so a link of the Linux side is never deleted there.
inline bool system_removes_file_links() { return system_removes_folder_links(); }

inline std::string make_file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
#ifdef _WIN32
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const auto is_link = [&] {
    const DWORD a = ::GetFileAttributesW(link.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  std::error_code ec;
  const std::wstring to = std::filesystem::absolute(target, ec).make_preferred().wstring();
  if (::CreateSymbolicLinkW(link.c_str(), to.c_str(), kUnprivileged) && is_link()) return "";
  const std::string to_linux = linux_path(target), in = linux_path(link.parent_path());
  if (to_linux.empty() || in.empty()) return "this system makes no symbolic link to a file";
  const std::wstring args = L"-s \"" + std::filesystem::path(to_linux).wstring() + L"\" \"" +
                            std::filesystem::path(in + "/" + link.filename().string()).wstring() + L"\"";
  // Wine shows such a link as the file itself (no reparse point), and renames or deletes what it
  // points at when asked to rename or delete the link.
  return run_linux_program(L"ln", args, [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return ec ? "cannot make a symbolic link: " + ec.message() : "";
#endif
}

}  // namespace vl_test
