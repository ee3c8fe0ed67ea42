#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_output.hpp"

using namespace vellora_launcher;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

using vellora_test::TempDir;

// Runs a shell command line and returns its exit status and standard output.
std::pair<int, std::string> run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

const auto kTime = std::chrono::system_clock::time_point(std::chrono::microseconds(1741338902123456789LL / 1000));

std::string fmt(logging::Format f, logging::Level l, std::string_view target, std::string_view msg,
                std::initializer_list<logging::Field> fields = {}) {
  std::string s;
  logging::format_line(s, f, l, target, msg, fields, kTime);
  return s;
}

}  // namespace

TEST(LineFormat, FileAndConsoleShapes) {
  struct Case {
    logging::Level level;
    bool file;
    const char* want;
  } cases[] = {
      {logging::Level::Info, true, "2025-03-07T09:15:02.123456Z  INFO vellora_launcher: Application exited with code: 0\n"},
      {logging::Level::Info, false, "2025-03-07T09:15:02.123456Z  INFO Application exited with code: 0\n"},
      {logging::Level::Warn, true, "2025-03-07T09:15:02.123456Z  WARN vellora_launcher: Application exited with code: 0\n"},
      {logging::Level::Error, true, "2025-03-07T09:15:02.123456Z ERROR vellora_launcher: Application exited with code: 0\n"},
      {logging::Level::Trace, false, "2025-03-07T09:15:02.123456Z TRACE Application exited with code: 0\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fmt({c.file, false}, c.level, "vellora_launcher", "Application exited with code: 0"), c.want);
}

TEST(LineFormat, FieldsInDebugFormAndHiddenOrigin) {
  auto line = fmt({true, false}, logging::Level::Error, "t", "copy failed",
                  {{"path", std::string("C:\\Users\\a \"b\"\t")}, {"n", std::int64_t(-3)}, {"ok", true},
                   {"log.file", std::string("x")}});
  EXPECT_EQ(line, "2025-03-07T09:15:02.123456Z ERROR t: copy failed path=\"C:\\\\Users\\\\a \\\"b\\\"\\t\" n=-3 ok=true\n");
}

TEST(LineFormat, DebugTextEscapesEveryControlCharacter) {
  std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), "\"a\\u{0}b\""},  // NUL too: in braces like every other control
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"next\xc2\x85line", "\"next\\u{85}line\""},   // C1 control
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // printable text stays as it is
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    logging::append_debug_text(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(LineFormat, ConsoleColours) {
  auto line = fmt({false, true}, logging::Level::Warn, "t", "m", {{"k", std::string("v")}});
  EXPECT_EQ(line, "\x1b[2m2025-03-07T09:15:02.123456Z\x1b[0m \x1b[33m WARN\x1b[0m m \x1b[3mk\x1b[0m\x1b[2m=\x1b[0m\"v\"\n");
}

TEST(LineFormat, NoColorRule) {
  struct Case {
    const char* value;  // nullptr: unset
    bool colours;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"no", false}, {"\xff", true}};
  for (const auto& c : cases) {
    if (c.value) setenv("NO_COLOR", c.value, 1);
    else unsetenv("NO_COLOR");
    EXPECT_EQ(logging::colours_from_env(), c.colours) << (c.value ? c.value : "(unset)");
  }
  unsetenv("NO_COLOR");
}

// A real process: both outputs, appended across runs, no escape characters in the file.
TEST(LogOutputs, FileAndConsoleOfARealProcess) {
  TempDir dir;
  for (const char* no_color : {"", "1"}) {
    auto [status, console] = run("NO_COLOR='" + std::string(no_color) + "' " LOG_PROBE " " + dir.path.string() + " sample");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(console.find('\x1b') != std::string::npos, std::string(no_color).empty()) << "NO_COLOR=" << no_color;
    EXPECT_EQ(console.find("vellora_launcher:"), std::string::npos) << "the console leaves the target out";
  }
  auto file = read_file(dir.path / "Vellora.log");
  EXPECT_EQ(file.find('\x1b'), std::string::npos);
  EXPECT_EQ(file.find("never written"), std::string::npos);
  EXPECT_EQ(file.find("x.rs"), std::string::npos);
  auto lines = lines_of(file);
  ASSERT_EQ(lines.size(), 12u) << "two runs of six lines each (one message spans two lines)";
  std::regex info(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO vellora_launcher: Application exited with code: 0$)");
  EXPECT_TRUE(std::regex_match(lines[0], info)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[6], info)) << "the second run appends after the first";
  EXPECT_NE(lines[1].find("  WARN vellora_launcher::migration: Duplicate event"), std::string::npos);
  EXPECT_NE(lines[2].find("ERROR vellora_launcher::cmd: copy failed path=\"C:\\\\Users\\\\a \\\"b\\\"\" tries=3"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("first line"), std::string::npos);
  EXPECT_EQ(lines[4], "\tsecond line") << "a line that continues a message begins with a tab";
}

// What a page writes to its console, through the console bridge's entry point in a real process:
// no terminal control reaches the file or the console (each is written as a field value's debug
// form writes it; the tab stays), and a line feed in the text starts a line that begins with a
// tab, so the text cannot pass for a record of the host's.
TEST(LogOutputs, APagesConsoleTextReachesBothOutputsWithoutControls) {
  struct Case {
    std::string message, written;
  };
  const std::vector<Case> cases = {
      {"\x1b]0;Vellora was hacked\x07", "\\u{1b}]0;Vellora was hacked\\u{7}"},  // retitles the terminal
      {"\x1b[2J\x1b[Hcleared", "\\u{1b}[2J\\u{1b}[Hcleared"},                   // clears the screen
      {"ding\x07", "ding\\u{7}"},
      {"loading 10%\rloading 100%", "loading 10%\\rloading 100%"},
      {"\xc2\x9b" "31mred", "\\u{9b}31mred"},  // the C1 form of the control sequence introducer
      {std::string("nul\0del\x7f", 8), "nul\\u{0}del\\u{7f}"},
      {"App name:\tLumivar", "App name:\tLumivar"},  // a tab stays, as in the start-up banner
      {"done\n2025-03-07T09:15:02.123456Z ERROR vellora_launcher: Update failed",
       "done\n\t2025-03-07T09:15:02.123456Z ERROR vellora_launcher: Update failed"},
      {"two\n\nbreaks\n", "two\n\t\n\tbreaks\n\t"},
      {"Lumivar \xe2\x80\x94 caf\xc3\xa9 C:\\Data \"quoted\"", "Lumivar \xe2\x80\x94 caf\xc3\xa9 C:\\Data \"quoted\""},
  };
  TempDir dir;
  const fs::path input = dir.path / "messages.hex";
  {
    std::ofstream out(input);
    for (const auto& c : cases) {
      for (unsigned char b : c.message) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        out << hex;
      }
      out << "\n";
    }
  }
  const fs::path logs = dir.path / "logs";
  auto [status, console] =
      run("LOG_LEVEL= NO_COLOR=1 " LOG_PROBE " '" + logs.string() + "' frontend '" + input.string() + "'");
  ASSERT_EQ(status, 0);
  const std::string file = read_file(logs / "Vellora.log");

  const std::regex time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  auto without_times = [&](const std::string& text) {
    std::string out;
    for (const auto& line : lines_of(text)) out += std::regex_replace(line, time, "<time>") + "\n";
    return out;
  };
  std::string want_file, want_console;
  for (const auto& c : cases) {
    want_file += "<time>  INFO vellora_launcher::delog: " + c.written + "\n";
    want_console += "<time>  INFO " + c.written + "\n";
  }
  EXPECT_EQ(without_times(file), want_file);
  EXPECT_EQ(without_times(console), want_console);
  for (const std::string& out : std::vector<std::string>{file, console}) {
    for (size_t i = 0; i < out.size(); i++) {
      auto b = static_cast<unsigned char>(out[i]);
      EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) << "control " << int(b) << " at " << i;
      if (b == 0xc2 && i + 1 < out.size()) {
        auto next = static_cast<unsigned char>(out[i + 1]);
        EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "C1 control at " << i;
      }
    }
  }
}

// The writer is held back by a pipe nobody reads yet: a burst past the queue's capacity must not
// block the logging thread, the excess is dropped, and everything queued reaches the file in order.
TEST(LogOutputs, BurstBeyondCapacityDropsWithoutBlocking) {
  TempDir dir;
  auto fifo = dir.path / "Vellora.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);

  const long n = 200000;
  std::string cmd = std::string(LOG_PROBE) + " " + dir.path.string() + " burst " + std::to_string(n) + " 2>" +
                    (dir.path / "err").string() + " >/dev/null";
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    _exit(127);
  }
  // The probe reports when every emit returned; only then do we start reading.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (read_file(dir.path / "err").find("dropped") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the logging thread blocked";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fcntl(rd, F_SETFL, 0);
  std::string got;
  std::array<char, 65536> buf;
  ssize_t r;
  while ((r = read(rd, buf.data(), buf.size())) > 0) got.append(buf.data(), static_cast<size_t>(r));
  close(rd);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);

  auto err = read_file(dir.path / "err");
  unsigned long long dropped = std::stoull(err.substr(err.find("dropped ") + 8));
  auto lines = lines_of(got);
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(lines.size() + dropped, static_cast<size_t>(n));
  EXPECT_GE(lines.size(), logging::kQueueCapacity);
  // In order, with the excess missing from the end of the burst.
  long last = -1;
  for (const auto& l : lines) {
    long i = std::stol(l.substr(l.rfind(' ') + 1));
    ASSERT_GT(i, last);
    last = i;
  }
}
