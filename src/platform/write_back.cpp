#include "platform/write_back.hpp"

#include <cerrno>

#include <unistd.h>

#include "platform/file_io.hpp"

namespace vellora_launcher::platform {

bool sync_data_of(const std::filesystem::path& p) {
  // Windows flushes only through a handle that may write.
  const int fd = open_file(p, OpenFor::WriteExisting, {.no_follow = true});
  if (fd < 0) return false;
  const bool synced = sync_data(fd);
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!synced) errno = saved;
  return synced && closed;
}

}  // namespace vellora_launcher::platform
