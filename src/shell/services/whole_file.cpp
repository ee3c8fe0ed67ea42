#include "shell/services/whole_file.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vellora_launcher::shell::services {

namespace {

#ifdef _WIN32
int write_some(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}
int flush_to_disk(int fd) { return ::_commit(fd); }
int close_fd(int fd) { return ::_close(fd); }
#else
ssize_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int flush_to_disk(int fd) { return ::fsync(fd); }
int close_fd(int fd) { return ::close(fd); }
#endif

}  // namespace

vellora::Result<void> write_whole_file(int fd, std::string_view bytes, const std::string& name) {
  const auto fail = [&](const char* step) {
    const int e = errno;
    close_fd(fd);
    return vellora::Err(std::string(step) + " " + name + ": " + std::strerror(e));
  };
  for (std::size_t at = 0; at < bytes.size();) {
    auto n = write_some(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write");
    // A write that takes nothing would never end; the system reports why on the next one.
    if (n == 0) {
      errno = ENOSPC;
      return fail("cannot write");
    }
    at += static_cast<std::size_t>(n);
  }
  if (flush_to_disk(fd) != 0) return fail("cannot flush");
  // A close can report a write that failed late (on a network file system, for one).
  if (close_fd(fd) != 0) {
    const int e = errno;
    return vellora::Err("cannot close " + name + ": " + std::strerror(e));
  }
  return vellora::Ok();
}

}  // namespace vellora_launcher::shell::services
