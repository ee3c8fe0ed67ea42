// The real program run by a test with a bound of its own, well under CTest's: its standard output
// read line by line, and, when it has not ended in time, the test fails with a stall report (the
// stacks of every thread of it and of each process below it, the tail of its log) taken before
// anything is killed.
//
// Its output ends when the program has ended, not when the pipe closes: the web processes and
// helpers it starts inherit the pipe, and one of them may outlive it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vellora_test {

// A start with its three pages takes a second or two; a loaded CI machine with sanitizers, ten
// times that. A run that takes this long is stalled.
inline constexpr std::chrono::seconds kProgramBound{120};

// What scripts/lib/stall-report prints about `pid` and the processes below it, with the last lines
// of `logs`.
inline std::string stall_report(pid_t pid, const std::vector<std::filesystem::path>& logs) {
  namespace fs = std::filesystem;
  const fs::path tool = fs::path(VELLORA_SOURCE_DIR) / "scripts" / "lib" / "stall-report";
  std::string cmd = "'" + tool.string() + "' " + std::to_string(pid);
  for (const auto& l : logs) cmd += " '" + l.string() + "'";
  std::string out;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out.empty() ? "(no stall report: " + tool.string() + " did not run)" : out;
}

class BoundedChild {
 public:
  enum class Output { Pipe, PipeWithErrors, Inherit };

  // argv[0] is the program's path; `env` adds or replaces NAME=value entries of ours. The output
  // goes to the pipe that line() reads (with the errors too, or not), or stays the test's own.
  // `console` instead sends both to that file.
  BoundedChild(std::vector<std::string> argv, std::vector<std::string> env = {}, Output output = Output::Pipe,
               std::chrono::seconds bound = kProgramBound, std::vector<std::filesystem::path> logs = {},
               std::optional<std::filesystem::path> console = std::nullopt)
      : argv_(std::move(argv)), deadline_(std::chrono::steady_clock::now() + bound), bound_(bound), logs_(std::move(logs)) {
    // Everything the child needs is built before the fork: after it, only plain system calls.
    std::vector<std::string> vars;
    for (char** e = environ; *e; e++) {
      std::string v(*e);
      bool replaced = false;
      for (const auto& x : env) replaced |= x.substr(0, x.find('=') + 1) == v.substr(0, v.find('=') + 1);
      if (!replaced) vars.push_back(v);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (auto& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int console_fd = -1;
    if (console) {
      console_fd = open(console->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      output = Output::Inherit;
    }
    int fds[2] = {-1, -1};
    if (output != Output::Inherit && pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A group of its own, so that what it starts can be ended with it.
      setpgid(0, 0);
      if (fds[1] >= 0) {
        dup2(fds[1], 1);
        if (output == Output::PipeWithErrors) dup2(fds[1], 2);
      }
      if (console_fd >= 0) {
        dup2(console_fd, 1);
        dup2(console_fd, 2);
      }
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    if (console_fd >= 0) close(console_fd);
    if (fds[1] >= 0) close(fds[1]);
    out_ = fds[0];
    if (out_ >= 0) fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
  }

  BoundedChild(const BoundedChild&) = delete;
  BoundedChild& operator=(const BoundedChild&) = delete;

  // Ends it, and whatever it started that is still in its group (web processes that outlive it),
  // so that nothing of one case reaches the next.
  ~BoundedChild() {
    if (pid_ > 0) kill(-pid_, SIGKILL);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  pid_t pid() const { return pid_; }
  bool stalled() const { return stalled_; }

  // The next line of its output; nullopt once it has ended and all it wrote is read, or when it
  // ran out of time (the test then has failed with the stall report).
  std::optional<std::string> line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      if (out_ < 0) return rest();
      if (read_some() == 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      if (reap()) {
        // What the program itself wrote is in the pipe by now; whatever still holds the pipe
        // open is something it started.
        while (read_some() > 0) {}
        close(out_);
        out_ = -1;
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline_) {
        give_up("it did not end");
        return rest();
      }
      pollfd p{out_, POLLIN, 0};
      poll(&p, 1, 100);
    }
  }

  // Its lines until its output ends.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    while (auto l = line()) out.push_back(*l);
    return out;
  }

  // Its exit status (128 + the signal when a signal ended it); -1 when it ran out of time.
  int wait() {
    while (!reap()) {
      if (std::chrono::steady_clock::now() >= deadline_) {
        give_up("it did not end");
        return -1;
      }
      usleep(20000);
    }
    return status_;
  }

  // Ends a run that some wait of the test gave up on: fails the test with the stall report of the
  // program, taken while everything still runs, then kills it and what it started.
  void give_up(const std::string& what_did_not_happen) {
    if (stalled_ || reaped_) return;
    stalled_ = true;
    ADD_FAILURE() << argv_[0] << " stalled: " << what_did_not_happen << " within " << bound_.count()
                  << " s. What it and the processes below it were doing:\n"
                  << stall_report(pid_, logs_);
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    reap_blocking();
  }

 private:
  // Bytes read into the buffer; 0 at the end of the pipe, -1 when nothing is there yet.
  ssize_t read_some() {
    char buf[65536];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) buffer_.append(buf, static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    return n;
  }
  std::optional<std::string> rest() {
    if (buffer_.empty()) return std::nullopt;
    std::string l;
    l.swap(buffer_);
    return l;
  }
  bool reap() {
    if (reaped_) return true;
    int st = 0;
    if (pid_ <= 0 || waitpid(pid_, &st, WNOHANG) != pid_) return pid_ <= 0;
    record(st);
    return true;
  }
  void reap_blocking() {
    int st = 0;
    if (!reaped_ && pid_ > 0 && waitpid(pid_, &st, 0) == pid_) record(st);
  }
  void record(int st) {
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (stalled_) status_ = -1;
  }

  std::vector<std::string> argv_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::seconds bound_;
  std::vector<std::filesystem::path> logs_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  bool stalled_ = false;
  int status_ = -1;
};

// A shell command line run as a BoundedChild: its exit status and its output's lines.
struct CommandRun {
  int status = -1;
  std::vector<std::string> lines;
};

inline CommandRun run_command(const std::string& cmd, BoundedChild::Output output,
                              std::vector<std::filesystem::path> logs = {}) {
  BoundedChild child({"/bin/sh", "-c", cmd}, {}, output, kProgramBound, std::move(logs));
  CommandRun r;
  r.lines = child.lines();
  r.status = child.wait();
  return r;
}

}  // namespace vellora_test
