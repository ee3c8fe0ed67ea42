// Start-up and end of the real program: the log folder, its failures, the three windows and the
// exit rule. Window cases need a display (scripts/test provides Xvfb).
#include <signal.h>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "support/bounded_child.hpp"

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

// The system's quit request (a log-out or `systemctl --user stop` sends SIGTERM, Ctrl+C SIGINT, a
// closed terminal SIGHUP) ends the run as a closed main window does: code 0, the exit line last.
TEST(ExitRule, AQuitSignalEndsWithCodeZeroAndTheExitLineLast) {
  if (!have_display()) GTEST_SKIP() << "no display";
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    TempDir d;
    vellora_test::BoundedChild app({STARTUP_PROBE}, {"NO_COLOR=1", "ProgramData=" + d.path.string()},
                                   vellora_test::BoundedChild::Output::Pipe, vellora_test::kProgramBound, {log_of(d)});
    // The windows are made once the loop runs.
    std::optional<std::string> l;
    while ((l = app.line()) && l->rfind("WINDOW main ", 0) != 0) {
    }
    ASSERT_TRUE(l) << "the main window was not made";
    ASSERT_EQ(kill(app.pid(), signal), 0);
    EXPECT_EQ(app.wait(), 0);
    auto lines = file_lines(log_of(d));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(^\S+Z  INFO vellora_launcher: Application exited with code: 0$)")))
        << lines.back();
  }
}
