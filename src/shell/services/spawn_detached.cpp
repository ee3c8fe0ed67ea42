#include "shell/services/spawn_detached.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/exec_signals.hpp"
#endif

namespace vellora_launcher::shell::services {

#ifndef _WIN32
namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Forks a grandchild in a session of its own; `child` runs there (async-signal-safe code only:
// the launcher has many threads). A pipe reports an exec failure back.
template <class F>
vellora::Result<void> double_fork(F child, const std::string& what) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return vellora::Err(what + ": " + std::strerror(errno));
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return vellora::Err(what + ": " + std::strerror(e));
  }
  if (pid == 0) {
    close(report[0]);
    setsid();
    pid_t again = fork();
    if (again != 0) _exit(again < 0 ? 1 : 0);
    vellora::reset_signals_for_exec();
    child(report[1]);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return vellora::Err(what + ": " + std::strerror(err));
  return vellora::Ok();
}

void null_streams(bool keep_output) {
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) return;
  dup2(fd, 0);
  if (!keep_output) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  if (fd > 2) close(fd);
}

}  // namespace
#endif

vellora::Result<void> spawn_detached(const std::vector<std::string>& argv) {
#ifdef _WIN32
  (void)argv;
  return vellora::Err("not supported on this platform");
#else
  if (argv.empty()) return vellora::Err("nothing to start");
  auto args = c_argv(argv);
  return double_fork(
      [&](int report) {
        null_streams(false);
        execvp(args[0], args.data());
        int e = errno;
        (void)!write(report, &e, sizeof e);
      },
      "failed to start " + argv[0]);
#endif
}

vellora::Result<void> spawn_after_exit(const std::string& exe, const std::vector<std::string>& args) {
#ifdef _WIN32
  (void)exe;
  (void)args;
  return vellora::Err("not supported on this platform");
#else
  if (access(exe.c_str(), X_OK) != 0) return vellora::Err("failed to restart: " + exe + ": " + std::strerror(errno));
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  auto cargs = c_argv(argv);
  int gate[2];
  // Close-on-exec on both ends: no other program we start ever holds the gate open.
  if (pipe2(gate, O_CLOEXEC) != 0) return vellora::Err(std::string("failed to restart: ") + std::strerror(errno));
  auto r = double_fork(
      [&](int report) {
        // Nobody waits for an exec that happens after the launcher is gone.
        close(report);
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(gate[0]);
        null_streams(true);
        execv(cargs[0], cargs.data());
      },
      "failed to restart");
  close(gate[0]);
  // gate[1] stays open until this process ends; that end is the child's signal to go.
  if (!r) close(gate[1]);
  return r;
#endif
}

}  // namespace vellora_launcher::shell::services
