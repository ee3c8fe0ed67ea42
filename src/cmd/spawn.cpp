// The POSIX form; the Windows one is spawn_win32.cpp.
#ifndef _WIN32
#include "cmd/spawn.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/cmd_log.hpp"
#include "common/exec_signals.hpp"

namespace vellora_launcher::cmd {

vellora::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                     bool search_path) {
  // Everything the children need is prepared before fork: after it, only async-signal-safe
  // calls are allowed.
  std::vector<std::string> owned;
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : owned) argv.push_back(s.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return vellora::Err(os_error_text(errno));

  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return vellora::Err(os_error_text(e));
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) {
      int e = errno;
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(1);
    }
    if (child > 0) ::_exit(0);  // the middle process ends at once; init adopts the program
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    // Nothing of the launcher's own (sockets, the log file) leaks into the program.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 4096; fd++)
        if (fd != report[1]) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    vellora::reset_signals_for_exec();
    if (search_path) ::execvp(argv[0], argv.data());
    else ::execv(argv[0], argv.data());
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec; an errno arrives when the start failed.
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return vellora::Err(os_error_text(child_errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return vellora::Err("the start-up process failed");
  return vellora::Ok();
}

}  // namespace vellora_launcher::cmd
#endif
