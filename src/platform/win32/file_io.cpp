// Descriptors over handles of our own making: CreateFileW shares read, write and delete, so an
// open file can still be renamed over or removed, as it can on Linux; _open_osfhandle then gives
// the CRT descriptor, binary and not inherited.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/win32/errors.hpp"
#include "platform/win32/protected_list.hpp"

namespace vellora_launcher::platform {

int open_file(const std::filesystem::path& p, OpenFor how, OpenOptions options) {
  DWORD access = 0, disposition = 0;
  int crt_flags = _O_BINARY | _O_NOINHERIT;
  switch (how) {
    case OpenFor::Read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      crt_flags |= _O_RDONLY;
      break;
    case OpenFor::WriteExisting:
      access = GENERIC_WRITE;
      disposition = OPEN_EXISTING;
      crt_flags |= _O_WRONLY;
      break;
    case OpenFor::CreateTruncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      crt_flags |= _O_WRONLY;
      break;
    case OpenFor::CreateNew:
      // Fails on anything at the name, a link or junction included; CREATE_ALWAYS would keep an
      // existing file's access list and ignore the one given here.
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      crt_flags |= _O_WRONLY;
      break;
    case OpenFor::Append:
      // Without FILE_WRITE_DATA every write lands at the end, whatever the file position says.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      crt_flags |= _O_WRONLY | _O_APPEND;
      break;
  }
  // A file made for its owner alone is not made at all when its access list cannot be. Its list
  // is the folder's kind without the readers, as the Linux build's mode 0600 (root reading there as
  // SYSTEM and Administrators do here).
  win32::ProtectedList owner_only;
  if (options.owner_only && !owner_only.build({})) {
    errno = win32::errno_from_windows(::GetLastError());
    return -1;
  }
  HANDLE h = ::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           options.owner_only ? owner_only.attributes() : nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = win32::errno_from_windows(::GetLastError());
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int open_locked(const std::filesystem::path& p) {
  // LockFileEx needs read or write access, and read is enough: a lock file that another account
  // made, which this one may only read, is still taken. The link itself is opened, never what it
  // points at, and then refused; so is a folder, which only a handle that may be a folder's
  // (FILE_FLAG_BACKUP_SEMANTICS) tells as one instead of "access denied". No FILE_SHARE_DELETE:
  // while the lock is held its name can be neither removed nor moved away, which would let the
  // next open make a new file there and lock that one beside this.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = win32::errno_from_windows(::GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    const DWORD attributes = info.dwFileAttributes;
    ::CloseHandle(h);
    errno = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? ELOOP : attributes & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : EINVAL;
    return -1;
  }
  // Every byte the file could ever have; none is ever written.
  OVERLAPPED whole{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    errno = error == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : win32::errno_from_windows(error);
    return -1;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT | _O_RDONLY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

long long read_at(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A synchronous handle reads at the OVERLAPPED offset (and moves its position there).
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(buf);
  while (done < n) {
    OVERLAPPED ov{};
    std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h, out + done, want, &got, &ov)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_HANDLE_EOF) break;
      errno = win32::errno_from_windows(e);
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<long long>(done);
}

bool file_size(int fd, std::uint64_t& size) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  LARGE_INTEGER li{};
  if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &li)) {
    errno = EBADF;
    return false;
  }
  size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool sync_file(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (::FlushFileBuffers(h)) return true;
  errno = win32::errno_from_windows(::GetLastError());
  return false;
}

bool sync_data(int fd) { return sync_file(fd); }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = win32::errno_from_windows(::GetLastError());
  return false;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists; a folder moves too, within
// its volume.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  errno = win32::errno_from_windows(::GetLastError());
  return false;
}

// MOVEFILE_WRITE_THROUGH has already made the rename durable.
void sync_folder(const std::filesystem::path&) {}

void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

void copy_open_file_over(int from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  const auto failed = [&] { ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category()); };
  const HANDLE in = reinterpret_cast<HANDLE>(::_get_osfhandle(from));
  FILE_BASIC_INFO basic{};
  if (in == INVALID_HANDLE_VALUE || !::GetFileInformationByHandleEx(in, FileBasicInfo, &basic, sizeof basic)) return failed();
  // The attributes that a new file may be given (the others are the entry's nature).
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = basic.FileAttributes & kSettable;
  const HANDLE out = ::CreateFileW(to.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                   attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return failed();
  std::vector<char> buf(1 << 20);
  for (std::uint64_t at = 0; !ec;) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0, put = 0;
    if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, &where)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) failed();
      break;
    }
    if (got == 0) break;
    if (!::WriteFile(out, buf.data(), got, &put, nullptr) || put != got) failed();
    at += got;
  }
  const FILETIME written{static_cast<DWORD>(basic.LastWriteTime.QuadPart), static_cast<DWORD>(basic.LastWriteTime.QuadPart >> 32)};
  if (!ec) ::SetFileTime(out, nullptr, nullptr, &written);
  if (ec) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(out, FileDispositionInfo, &disposition, sizeof disposition);
  }
  ::CloseHandle(out);
}

bool remove_file(const std::filesystem::path& p) {
  if (::DeleteFileW(p.c_str())) return true;
  errno = win32::errno_from_windows(::GetLastError());
  return false;
}

bool utc_time(std::time_t t, std::tm& out) { return ::gmtime_s(&out, &t) == 0; }

std::string errno_description(int e) {
  char buf[256];
  if (::strerror_s(buf, sizeof buf, e) != 0) return "Unknown error";
  return buf;
}

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

bool process_exists(unsigned long pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

}  // namespace vellora_launcher::platform
