// Descriptors over handles of our own making: CreateFileW shares read, write and delete, so an
// open file can still be renamed over or removed, as it can on Linux; _open_osfhandle then gives
// the CRT descriptor, binary and not inherited.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.hpp"
#include "platform/win32/errors.hpp"

namespace vellora_launcher::platform {

int open_file(const std::filesystem::path& p, OpenFor how, OpenOptions) {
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
    case OpenFor::Append:
      // Without FILE_WRITE_DATA every write lands at the end, whatever the file position says.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      crt_flags |= _O_WRONLY | _O_APPEND;
      break;
  }
  HANDLE h = ::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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
