#include "platform/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace vellora_launcher::platform {

int open_file(const std::filesystem::path& p, OpenFor how, OpenOptions options) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenFor::Read: flags |= O_RDONLY; break;
    case OpenFor::WriteExisting: flags |= O_WRONLY; break;
    case OpenFor::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenFor::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  if (options.no_follow) flags |= O_NOFOLLOW;
  return ::open(p.c_str(), flags, options.owner_only ? 0600 : 0644);
}

int open_locked(const std::filesystem::path& p) {
  // O_NONBLOCK: a FIFO at the name would otherwise hold the open until somebody writes to it.
  int fd = ::open(p.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = e;
    return -1;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

long long read_at(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  ssize_t r;
  do {
    r = ::pread(fd, buf, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r;
}

bool file_size(int fd, std::uint64_t& size) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool sync_file(int fd) { return ::fsync(fd) == 0; }

bool sync_data(int fd) { return ::fdatasync(fd) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void sync_folder(const std::filesystem::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

bool remove_file(const std::filesystem::path& p) { return ::unlink(p.c_str()) == 0; }

bool utc_time(std::time_t t, std::tm& out) { return ::gmtime_r(&t, &out) != nullptr; }

std::string errno_description(int e) {
  char buf[256];
  // GNU strerror_r returns the text (possibly a static string rather than buf).
  return ::strerror_r(e, buf, sizeof buf);
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_exists(unsigned long pid) {
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace vellora_launcher::platform
