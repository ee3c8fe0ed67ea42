// The single-instance guard in this process, with real sockets: its serving side keeps taking
// later copies through a time without descriptors, rather than leave its name bound with nobody
// to accept; a later copy whose connection is refused tells another user's socket from a copy of
// ours.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "logging/log_output.hpp"
#include "shell/single_instance.hpp"

namespace si = vellora_launcher::shell::single_instance;
namespace logging = vellora_launcher::logging;

namespace {

constexpr auto kBound = std::chrono::seconds(60);

sockaddr_un address_of(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

// Connects `fd` to the guard and sends a later copy's message, as a copy does.
void send_message(int fd, const std::string& name, const std::string& arg) {
  socklen_t len = 0;
  auto addr = address_of(name, len);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << std::strerror(errno);
  const std::string message = R"({"args":[")" + arg + R"("],"cwd":"/"})";
  ASSERT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
}

// The guard's answer, up to its end; bounded.
std::string answer_of(int fd) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  char buf[64];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  ADD_FAILURE() << "no answer within " << kBound.count() << " s";
  return out;
}

std::string read_whole(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The soft descriptor limit lowered for as long as this lives: an assertion that fails on the way
// does not leave the rest of the process without descriptors.
class LoweredDescriptorLimit {
 public:
  explicit LoweredDescriptorLimit(rlim_t to) {
    if (getrlimit(RLIMIT_NOFILE, &was_) != 0) return;
    rlimit lowered = was_;
    lowered.rlim_cur = to;
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~LoweredDescriptorLimit() { (void)restore(); }
  LoweredDescriptorLimit(const LoweredDescriptorLimit&) = delete;
  LoweredDescriptorLimit& operator=(const LoweredDescriptorLimit&) = delete;

  bool lowered() const { return lowered_; }
  bool restore() {
    if (!lowered_) return true;
    lowered_ = false;
    return setrlimit(RLIMIT_NOFILE, &was_) == 0;
  }

 private:
  rlimit was_{};
  bool lowered_ = false;
};

}  // namespace

TEST(host_Guard, KeepsTakingCopiesThroughATimeWithoutDescriptors) {
  vellora_test::TempDir dir;
  ASSERT_TRUE(logging::install(dir.path).ok());
  // Everything this process needs while it has no descriptor to spare is opened before.
  int first = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int log = open((dir.path / "Vellora.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(log, 0);
  // Every descriptor below `floor` is open, and stays open. The limit goes down to it, not to 0:
  // then the table is full, as in a process that has used up its descriptors, while calls on the
  // ones it has still work, as they do then (at a limit of 0 the system refuses even a poll on
  // one). The guard's own descriptors, its listener and the one its accept may already hold when
  // the limit goes down, are all made after this and lie at `floor` or above, where nothing can
  // be opened again once they are closed.
  const int floor = dup(log);
  ASSERT_GE(floor, 0);
  close(floor);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> reported;
  const std::string name = "vellora-test.guard." + std::to_string(getpid());
  std::string error;
  ASSERT_EQ(si::acquire(name, {}, [&](si::Message m, const std::function<bool()>& answer) {
              if (!answer()) return true;
              std::lock_guard lock(mu);
              reported.push_back(m.args.empty() ? "" : m.args.front());
              cv.notify_all();
              return true;
            }, &error),
            si::Outcome::Primary)
      << error;

  bool seen = false;
  {
    LoweredDescriptorLimit limit(static_cast<rlim_t>(floor));
    ASSERT_TRUE(limit.lowered());
    // The guard takes this one with the descriptor it had ready, or has none for it; at the latest
    // its next accept fails.
    ASSERT_NO_FATAL_FAILURE(send_message(first, name, "first"));
    const std::string told = "The single-instance guard cannot take a later copy's connection for now (Too many open files)";
    for (auto deadline = std::chrono::steady_clock::now() + kBound; !seen && std::chrono::steady_clock::now() < deadline;) {
      seen = read_whole(log).find(told) != std::string::npos;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(limit.restore());
  }
  close(log);
  ASSERT_TRUE(seen) << "the guard did not run out of descriptors";

  // Descriptors again: the copy that waited is answered, and so is the next one.
  EXPECT_EQ(answer_of(first), "ok");
  close(first);
  int second = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(second, 0);
  ASSERT_NO_FATAL_FAILURE(send_message(second, name, "second"));
  EXPECT_EQ(answer_of(second), "ok");
  close(second);
  std::unique_lock lock(mu);
  cv.wait_for(lock, kBound, [&] { return reported.size() == 2; });
  EXPECT_EQ(reported, (std::vector<std::string>{"first", "second"}));
}

namespace {

// A process of its own holds `name` with a socket made as `uid`, bound and, if `listening`,
// listening with its queue full, so that a later copy's connect is refused either way; it lets
// go when `release` is closed.
pid_t hold_name(const std::string& name, uid_t uid, bool listening, const int (&ready)[2], const int (&release)[2]) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(ready[0]);
  close(release[1]);
  if (uid != getuid() && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(2);
  socklen_t len = 0;
  auto addr = address_of(name, len);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(3);
  if (listening) {
    if (listen(fd, 0) != 0) _exit(4);
    for (int i = 0; i < 4096; i++) {
      int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&addr), len) != 0) break;
    }
  }
  char one = 1;
  if (write(ready[1], &one, 1) != 1) _exit(5);
  while (read(release[0], &one, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

// A socket of another user that has the guard's name and refuses connections (bound and not
// listening, or listening with its queue full) is not a copy of ours: this copy is told that the
// guard is unavailable and starts. One of this user's is taken for a copy that does not answer.
TEST(host_Guard, ARefusingNameOfAnotherUserIsNoCopyOfOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "making a socket as another user needs root";
  struct Case {
    const char* name;
    bool other_user, listening;
    si::Outcome outcome;
    const char* error;
  };
  const Case cases[] = {
      {"another user's, bound", true, false, si::Outcome::Unavailable, "the guard's name is held by another user"},
      {"another user's, its queue full", true, true, si::Outcome::Unavailable, "the guard's name is held by another user"},
      {"this user's, bound", false, false, si::Outcome::Unanswered, nullptr},
      {"this user's, its queue full", false, true, si::Outcome::Unanswered, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "vellora-test.guard-held." + std::to_string(getpid());
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    pid_t holder = hold_name(name, c.other_user ? 65534 : getuid(), c.listening, ready, release);
    ASSERT_GT(holder, 0);
    close(ready[1]);
    close(release[0]);
    char one = 0;
    const bool held = read(ready[0], &one, 1) == 1;
    close(ready[0]);
    std::string error;
    si::Outcome outcome = si::Outcome::Primary;
    if (held)
      outcome = si::acquire(name, {}, [](si::Message, const std::function<bool()>&) { return true; }, &error);
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(held) << "the holding process did not get the name (exit status " << status << ")";
    EXPECT_EQ(outcome, c.outcome) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}
