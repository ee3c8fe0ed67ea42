/*
 * Does file work directly through Linux system calls, mostly leaving errno as the failed call set
 * it. The two copy functions share one path: copy_file_over opens the source and hands the
 * descriptor to copy_open_file_over, which reads at explicit offsets and reports through `ec`
 * instead. The caller owns a descriptor that open_file or open_locked returns, and a lock lasts
 * only while its descriptor is open.
 */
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
#include <vector>

namespace vellora_launcher::platform {

int open_file(const std::filesystem::path& p, OpenFor how, OpenOptions options) {
  int flags = O_CLOEXEC;
  switch (how) {
    case OpenFor::Read: flags |= O_RDONLY; break;
    case OpenFor::WriteExisting: flags |= O_WRONLY; break;
    case OpenFor::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    // O_EXCL fails on a link at the name as well, dangling or not.
    case OpenFor::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenFor::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  if (options.no_follow) flags |= O_NOFOLLOW;
  // The mode counts only when this call creates the file, and the umask may take further bits
  // away.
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
    // Kept aside because close may overwrite errno, and callers tell a held lock from other
    // failures by EWOULDBLOCK.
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

void copy_open_file_over(int from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  const auto failed = [&] { ec = std::error_code(errno, std::generic_category()); };
  struct stat st {};
  if (::fstat(from, &st) != 0) return failed();
  // Checked before `to` is opened, since O_TRUNC would already have emptied an existing target for
  // a source that is then refused.
  if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    return;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) return failed();
  // An existing `to` keeps its permissions through O_CREAT: they are set here.
  if (::fchmod(out, st.st_mode & 07777) != 0) failed();
  std::vector<char> buf(1 << 20);
  // `at` is the source offset: a file of 2.5 MiB is read at 0, 1 MiB and 2 MiB, and the read at
  // 2.5 MiB returns 0 and ends the loop. If fchmod failed, `ec` is set and nothing is copied.
  for (off_t at = 0; !ec;) {
    const ssize_t n = ::pread(from, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed();
    if (n <= 0) break;
    // A write may take less than it was given: after 300 of 1000 bytes the next starts at 300 with
    // 700 left. An interrupted write leaves `done` alone and is repeated.
    for (ssize_t done = 0; done < n && !ec;) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) failed();
      if (w > 0) done += w;
    }
    at += n;
  }
  // Some file systems report a failed write only at close, so its result counts too, but never
  // replaces an earlier error.
  if (::close(out) != 0 && !ec) failed();
}

void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  // Without waiting: a pipe at `from` is no file, and its open would block.
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  copy_open_file_over(in, to, ec);
  ::close(in);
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
  // kill reads 0 as the caller's own process group and negative numbers as groups or, for -1,
  // every process it may signal. An id above the pid_t maximum could turn negative in the cast:
  // 4294967295 would become -1.
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 delivers nothing and only runs the existence and permission checks.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace vellora_launcher::platform
