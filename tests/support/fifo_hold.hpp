// The other end of the test build's hold points (VELLORA_TEST_HOLD_START, VELLORA_TEST_HOLD_EXIT):
// the program, once there, opens the FIFO for reading and goes on when the writer has closed it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/bounded_child.hpp"

namespace vellora_test {

class FifoHold {
 public:
  explicit FifoHold(std::filesystem::path path) : path_(std::move(path)) { mkfifo(path_.c_str(), 0600); }
  ~FifoHold() { release(); }
  FifoHold(const FifoHold&) = delete;
  FifoHold& operator=(const FifoHold&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // True once `child` stands at the hold point (it has opened the FIFO); false when it ended
  // first, or stalled (the test has then failed with its stall report).
  bool wait_until_held(BoundedChild& child, std::chrono::seconds bound = kProgramBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (fd_ < 0) {
      // Opening for writing without blocking fails with ENXIO while nobody reads.
      fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) break;
      if (errno != ENXIO) return false;
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
        return false;
      if (std::chrono::steady_clock::now() >= deadline) {
        child.give_up("it did not come to its hold point");
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Lets the held program go on.
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vellora_test
