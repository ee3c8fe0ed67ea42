// The process table from /proc and the command runner through /bin/sh.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/exec_signals.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"

extern char** environ;

namespace vellora_launcher::platform {

namespace {

// One CSV field in double quotes, inner quotes doubled. Line breaks and other control characters
// (which a Linux file name may hold) become "?", so one process stays one line.
void append_csv_field(std::string& out, std::string_view value) {
  out.push_back('"');
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"') out += "\"\"";
    else if (u < 0x20 || u == 0x7f) out.push_back('?');
    else out.push_back(c);
  }
  out.push_back('"');
}

// The image name of a process: the base name of its executable. Empty for kernel threads and for
// processes whose executable may not be read (those of other users).
std::string image_name(const std::string& pid_dir) {
  std::string target(PATH_MAX + 1, '\0');
  ssize_t n = ::readlink((pid_dir + "/exe").c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
  target.resize(static_cast<std::size_t>(n));
  // An executable deleted while it runs reads as "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (target.size() > deleted.size() && target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  auto slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// Resident memory in tasklist's form, "12,345 K".
std::string memory_text(const std::string& pid_dir) {
  unsigned long long size = 0, resident = 0;
  std::ifstream statm(pid_dir + "/statm");
  if (!(statm >> size >> resident)) resident = 0;
  unsigned long long kib = resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) / 1024;
  std::string digits = std::to_string(kib), grouped;
  for (std::size_t i = 0; i < digits.size(); i++) {
    if (i && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped + " K";
}

class ProcfsProcessTable final : public ProcessTable {
 public:
  vellora::Result<std::string> listing() override {
    DIR* d = ::opendir("/proc");
    if (!d) return vellora::Err(last_os_error().text);
    std::string out;
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
      std::string pid_dir = "/proc/" + std::string(name);
      std::string image = image_name(pid_dir);
      if (image.empty()) continue;
      pid_t sid = ::getsid(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)));
      append_csv_field(out, image);
      out.push_back(',');
      append_csv_field(out, name);
      out.push_back(',');
      append_csv_field(out, "Console");
      out.push_back(',');
      append_csv_field(out, std::to_string(sid < 0 ? 0 : sid));
      out.push_back(',');
      append_csv_field(out, memory_text(pid_dir));
      out += "\r\n";
    }
    ::closedir(d);
    return out;
  }

  vellora::Result<std::uint32_t> terminate(std::uint32_t pid) override {
    // 0 would signal our own process group and values past INT_MAX turn negative (-1 signals
    // every process we may signal): neither names one process, so neither reaches kill().
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::uint32_t{128};
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return std::uint32_t{0};
    return std::uint32_t{errno == ESRCH ? 128u : 1u};
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_system_process_table() { return std::make_unique<ProcfsProcessTable>(); }

vellora::Result<std::uint32_t> run_shell_command(const std::string& command) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child starts with nothing blocked, whatever this thread has, and with default handling of
  // what we changed; a signal that was ignored when the launcher was started stays ignored.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM})
    if (!vellora::ignored_at_start(s)) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
  char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
  pid_t child = -1;
  int rc = ::posix_spawn(&child, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return vellora::Err(os_error_from_native(rc).text);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return vellora::Err(last_os_error().text);
  }
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return std::uint32_t{1};
}

}  // namespace vellora_launcher::platform
