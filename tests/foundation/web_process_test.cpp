// The three pages' web process: one, shared by the three windows, and what a crash of it does to
// the running launcher. Runs the real program under the display (scripts/test provides Xvfb).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pids of the children of `parent` whose name is `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(e.path() / "stat");
    auto close = stat.rfind(')');
    auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel cuts names to 15 characters.
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name.substr(0, 15)) out.push_back(std::stoi(pid));
  }
  return out;
}

class Launcher {
 public:
  explicit Launcher(const fs::path& data) {
    fs::create_directories(data / "xdg-data");
    fs::create_directories(data / "xdg-cache");
    pid_ = fork();
    if (pid_ == 0) {
      setenv("ProgramData", data.c_str(), 1);
      setenv("XDG_DATA_HOME", (data / "xdg-data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (data / "xdg-cache").c_str(), 1);
      unsetenv("VELLORA_AUTOMATION");
      // Its console goes beside its data, out of the test's output.
      int out = open((data / "console.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl(VELLORA_EXE, VELLORA_EXE, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Launcher() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status once it has ended within `limit`, or -1.
  int wait_exit(std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

bool wait_for(std::chrono::seconds limit, const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

}  // namespace

TEST(WebProcess, TheThreeWindowsShareOneAndItsCrashEndsTheLauncherWithCodeOne) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  vellora_test::TempDir d;
  const fs::path log = d.path / "Vellora" / "logs" / "Vellora.log";
  Launcher app(d.path);
  // Every page has loaded and told the host so.
  ASSERT_TRUE(wait_for(180s, [&] { return read_text(log).find("All windows ready.") != std::string::npos; }))
      << read_text(log);
  auto web = children_named(app.pid(), "WebKitWebProcess");
  ASSERT_EQ(web.size(), 1u) << "the three pages should share one web process";

  kill(web.front(), SIGKILL);
  EXPECT_EQ(app.wait_exit(60s), 1) << read_text(log);
  const std::string text = read_text(log);
  for (const char* label : {"splash_window", "migration_window", "main"})
    EXPECT_NE(text.find(std::string("ERROR vellora_launcher::shell: The web process of window '") + label +
                        "' ended (it crashed): its page cannot be brought back, so the launcher ends"),
              std::string::npos)
        << label << "\n" << text;
}
