/*
 * Keeps one process-wide record, guarded by its own mutex, of how the attempt to lock the data
 * root ended, and answers from it whether this process may change the folder. Taking the lock
 * moves the state; the refusal query only reads it. Before an attempt, or after one that failed
 * for a reason other than another holder, the query refuses nothing.
 */
#include "cmd/data_folder_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "cmd/cmd_log.hpp"
#include "paths/paths.hpp"
#include "platform/file_io.hpp"

namespace vellora_launcher::cmd {

namespace {

enum class State { NotAsked, Held, Refused, Missing };

struct LockState {
  std::mutex mu;
  State state = State::NotAsked;
  int fd = -1;
};

LockState& lock_state() {
  static LockState l;
  return l;
}

const std::string kRefusal = "Another copy of the launcher is using the data folder";

}  // namespace

DataFolderLock take_data_folder_lock() {
  auto& l = lock_state();
  std::lock_guard guard(l.mu);
  // Only Held short-cuts: after Refused or Missing a further call tries again and may end
  // differently.
  if (l.state == State::Held) return {};
  // Never closed: the lock goes with the process.
  int fd = platform::open_locked(join_path(data_root(), ".instance.lock"));
  if (fd >= 0) {
    l.fd = fd;
    l.state = State::Held;
    return {};
  }
  const int e = errno;
  if (e == EWOULDBLOCK) {
    l.state = State::Refused;
    return {DataFolderLock::Outcome::Refused, "another copy of the launcher holds it"};
  }
  l.state = State::Missing;
  return {DataFolderLock::Outcome::Missing, os_error_text(e)};
}

std::optional<std::string> data_folder_refusal() {
  {
    auto& l = lock_state();
    std::lock_guard guard(l.mu);
    if (l.state != State::Refused) return std::nullopt;
  }
  // Logged after the guard's scope has ended, so the state mutex is not held during logging.
  log_line(LogLevel::Error, kRefusal);
  return kRefusal;
}

void detail::release_data_folder_lock() {
  auto& l = lock_state();
  std::lock_guard guard(l.mu);
  if (l.fd >= 0) ::close(l.fd);
  l.fd = -1;
  l.state = State::NotAsked;
}

}  // namespace vellora_launcher::cmd
