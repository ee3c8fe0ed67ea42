// Start-up and end of the real program: the log folder, its failures, the three windows and the
// exit rule. Window cases need a display (scripts/test provides Xvfb).
#include <signal.h>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "support/bounded_child.hpp"
#include "support/fifo_hold.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vellora_test::TempDir;

struct Outcome {
  int status;
  std::string out;
};

// Runs a shell command line with its errors in its output, bounded: a run that stalls fails the
// test with its stall report, which ends with the last lines of `logs`.
Outcome run(const std::string& cmd, std::vector<fs::path> logs = {}) {
  auto r = vellora_test::run_command(cmd, vellora_test::BoundedChild::Output::PipeWithErrors, std::move(logs));
  std::string out;
  for (const auto& l : r.lines) out += l + "\n";
  return {r.status, out};
}

std::vector<std::string> file_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

fs::path log_of(const TempDir& d) { return d.path / "Vellora" / "logs" / "Vellora.log"; }

std::string env(const TempDir& d) { return "env NO_COLOR=1 ProgramData='" + d.path.string() + "' "; }

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

}  // namespace

TEST(StartUp, AFileNamedLogsEndsStartUpWithTheLogFileMessage) {
  TempDir d;
  fs::create_directories(d.path / "Vellora");
  std::ofstream(d.path / "Vellora" / "logs") << "not a folder";
  auto r = run(env(d) + VELLORA_EXE);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Failed to initialise the log file: "), std::string::npos) << r.out;
}

TEST(StartUp, AnUncreatableFolderEndsStartUpWithTheFolderMessage) {
  TempDir d;
  std::ofstream(d.path / "plain-file") << "x";
  auto r = run("env ProgramData='" + (d.path / "plain-file").string() + "' " VELLORA_EXE);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Failed to create log directory: "), std::string::npos) << r.out;
}

TEST(StartUp, WindowsAreCreatedHiddenWithTheirSettings) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir d;
  auto r = run(env(d) + STARTUP_PROBE " main", {log_of(d)});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_directory(d.path / "Vellora" / "logs")) << "a first start creates the data root and its logs";
  const char* want[] = {
      "WINDOW splash_window title=Vellora Launcher size=450x300 resizable=0 closable=1 decorated=0 visible=0 bg=255,255,255,255",
      "WINDOW migration_window title=Vellora Launcher size=450x300 resizable=0 closable=0 decorated=0 visible=0 bg=0,0,0,255",
      "WINDOW main title=Vellora Launcher size=800x600 resizable=1 closable=1 decorated=0 visible=0 bg=0,0,0,255",
  };
  for (const char* w : want) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n---\n" << r.out;
}

TEST(ExitRule, DestroyingMigrationThenMainEndsWithCodeZero) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir d;
  auto r = run(env(d) + STARTUP_PROBE " migration_window main", {log_of(d)});
  EXPECT_EQ(r.status, 0) << r.out;
  // The migration window does not count; the main window does, once.
  auto destroy_main = r.out.find("DESTROY main");
  auto notice = r.out.find("The application is exiting...");
  ASSERT_NE(destroy_main, std::string::npos) << r.out;
  ASSERT_NE(notice, std::string::npos) << r.out;
  EXPECT_GT(notice, destroy_main);
  auto lines = file_lines(log_of(d));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(^\S+Z  INFO vellora_launcher: Application exited with code: 0$)")))
      << lines.back();
}

// With standard output and standard error closed at start, the console's lines are lost and the
// log file gets its own lines alone: never the console's (with their colours), nor its notices.
TEST(StartUp, WithTheStandardOutputsClosedTheLogHoldsEachLineOnceWithoutEscapes) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir d;
  auto r = run("env -u NO_COLOR ProgramData='" + d.path.string() + "' " STARTUP_PROBE " main >&- 2>&-", {log_of(d)});
  EXPECT_EQ(r.status, 0) << r.out;
  std::ifstream in(log_of(d), std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find("The application is exiting..."), std::string::npos) << log;
  for (const char* once : {"Starting App...", "Application exited with code: 0"}) {
    size_t n = 0;
    for (const auto& l : file_lines(log_of(d))) n += l.find(once) != std::string::npos;
    EXPECT_EQ(n, 1u) << once << "\n" << log;
  }
}

TEST(ExitRule, DestroyingTheSplashWindowEndsWithCodeZero) {
  if (!have_display()) GTEST_SKIP() << "no display";
  TempDir d;
  auto r = run(env(d) + STARTUP_PROBE " splash_window", {log_of(d)});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("The application is exiting..."), std::string::npos) << r.out;
}

namespace {

// The signal dispositions of /proc/<pid>/status: which signals it ignores and which it catches.
struct SignalMasks {
  unsigned long long ignored = 0, caught = 0;
};

SignalMasks signal_masks(pid_t pid) {
  SignalMasks m;
  for (const auto& l : file_lines("/proc/" + std::to_string(pid) + "/status")) {
    auto value = [&] { return std::stoull(l.substr(l.find(':') + 1), nullptr, 16); };
    if (l.rfind("SigIgn:", 0) == 0) m.ignored = value();
    if (l.rfind("SigCgt:", 0) == 0) m.caught = value();
  }
  return m;
}

unsigned long long bit(int signal) { return 1ull << (signal - 1); }

}  // namespace

// The system's quit request (a log-out or `systemctl --user stop` sends SIGTERM, Ctrl+C SIGINT, a
// closed terminal SIGHUP) ends the run as a closed main window does: code 0, the exit line last.
// One that whoever started the launcher ignored (`nohup`; a script's background job has SIGINT
// ignored) stays ignored. One that comes during start-up, before the loop runs, waits for it: the
// test build holds the start right after its first step until the test has sent it.
struct QuitCase {
  const char* name;
  std::vector<int> ignored;  // at start
  bool during_start;         // sent while the start is held, else once the main window is made
  std::vector<int> sent;     // in this order; the last one ends the run
};

TEST(ExitRule, AQuitSignalEndsWithCodeZeroAndTheExitLineLast) {
  if (!have_display()) GTEST_SKIP() << "no display";
  const QuitCase cases[] = {
      {"SIGTERM", {}, false, {SIGTERM}},
      {"SIGINT", {}, false, {SIGINT}},
      {"SIGHUP", {}, false, {SIGHUP}},
      {"SIGHUP and SIGINT ignored at start, then SIGTERM", {SIGHUP, SIGINT}, false, {SIGHUP, SIGINT, SIGTERM}},
      {"SIGTERM ignored at start, then SIGINT", {SIGTERM}, false, {SIGTERM, SIGINT}},
      {"SIGTERM during the start", {}, true, {SIGTERM}},
      {"SIGHUP during the start", {}, true, {SIGHUP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    std::string traps;
    for (int s : c.ignored) traps += std::string(" ") + sigabbrev_np(s);
    // The shell's `trap ''` ignores them, and exec keeps that.
    std::vector<std::string> argv{"/bin/sh", "-c", (traps.empty() ? "" : "trap ''" + traps + "; ") + "exec \"$0\"",
                                  STARTUP_PROBE};
    vellora_test::FifoHold hold(d.path / "hold-start");
    std::vector<std::string> vars{"NO_COLOR=1", "ProgramData=" + d.path.string()};
    if (c.during_start) vars.push_back("VELLORA_TEST_HOLD_START=" + hold.path().string());
    vellora_test::BoundedChild app(argv, vars, vellora_test::BoundedChild::Output::Pipe, vellora_test::kProgramBound,
                                   {log_of(d)});
    if (c.during_start) {
      ASSERT_TRUE(hold.wait_until_held(app)) << "the start did not come to its hold point";
      for (int s : c.sent) ASSERT_EQ(kill(app.pid(), s), 0);
      hold.release();
    } else {
      // The windows are made once the loop runs.
      std::optional<std::string> l;
      while ((l = app.line()) && l->rfind("WINDOW main ", 0) != 0) {
      }
      ASSERT_TRUE(l) << "the main window was not made";
      // By now the loop handles every quit signal that was not ignored. Its mask is not looked at:
      // the libraries block every signal for a moment now and then, around starting a thread;
      // that the signals get through shows in the end of the run.
      const auto m = signal_masks(app.pid());
      for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        const bool ignored = std::find(c.ignored.begin(), c.ignored.end(), s) != c.ignored.end();
        EXPECT_EQ((m.ignored & bit(s)) != 0, ignored) << sigabbrev_np(s) << " ignored";
        EXPECT_EQ((m.caught & bit(s)) != 0, !ignored) << sigabbrev_np(s) << " caught";
      }
      // An ignored signal is dropped as it is sent: the run goes on to the last one.
      for (int s : c.sent) ASSERT_EQ(kill(app.pid(), s), 0);
    }
    EXPECT_EQ(app.wait(), 0);
    auto lines = file_lines(log_of(d));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(^\S+Z  INFO vellora_launcher: Application exited with code: 0$)")))
        << lines.back();
    size_t exits = 0;
    for (const auto& l : lines) exits += l.find("Application exited with code: ") != std::string::npos;
    EXPECT_EQ(exits, 1u);
  }
}
