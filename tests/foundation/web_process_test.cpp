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
#include "support/bounded_child.hpp"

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

// The launcher with a data folder of its own, its console beside its data, out of the test's
// output; bounded, and a stall fails the test with the stacks of it and its web processes.
struct Launcher : vellora_test::BoundedChild {
  explicit Launcher(const fs::path& data)
      : BoundedChild({VELLORA_EXE}, environment(data), Output::Inherit, vellora_test::kProgramBound,
                     {data / "Vellora" / "logs" / "Vellora.log"}, data / "console.log") {}
  static std::vector<std::string> environment(const fs::path& data) {
    fs::create_directories(data / "xdg-data");
    fs::create_directories(data / "xdg-cache");
    return {"ProgramData=" + data.string(), "XDG_DATA_HOME=" + (data / "xdg-data").string(),
            "XDG_CACHE_HOME=" + (data / "xdg-cache").string(), "VELLORA_AUTOMATION="};
  }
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
  if (!wait_for(vellora_test::kProgramBound, [&] { return read_text(log).find("All windows ready.") != std::string::npos; }))
    return app.give_up("\"All windows ready.\" did not reach its log");
  auto web = children_named(app.pid(), "WebKitWebProcess");
  ASSERT_EQ(web.size(), 1u) << "the three pages should share one web process";

  kill(web.front(), SIGKILL);
  EXPECT_EQ(app.wait(), 1) << read_text(log);
  const std::string text = read_text(log);
  for (const char* label : {"splash_window", "migration_window", "main"})
    EXPECT_NE(text.find(std::string("ERROR vellora_launcher::shell: The web process of window '") + label +
                        "' ended (it crashed): its page cannot be brought back, so the launcher ends"),
              std::string::npos)
        << label << "\n" << text;
}
