// Starting programs on Windows: the command line that CreateProcessW gets is split back into the
// same arguments by the system's own rules (CommandLineToArgvW, which the C runtime follows).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "cmd/spawn.hpp"
#include "platform/os_error.hpp"
#include "platform/win32/text.hpp"

namespace cmd = vellora_launcher::cmd;
namespace win32 = vellora_launcher::platform::win32;

namespace {
// Expects a whole command line, program name first, because CommandLineToArgvW reads the first
// item by simpler rules in which a backslash does not escape a quote.
std::vector<std::string> split_again(const std::wstring& line) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) out.push_back(win32::to_utf8(argv[i]));
  ::LocalFree(argv);
  // The strings were copied into UTF-8 above, so freeing the single block that holds both the
  // array and its texts leaves the result intact.
  return out;
}
}  // namespace

TEST(CmdSpawnWin32, ArgumentsSurviveTheCommandLine) {
  const std::string program = "C:\\ProgramData\\Vellora\\Kestril\\1.2.3\\Kestril.exe";
  const std::string spaced = "C:\\Program Files\\Vellora Apps\\Kestril.exe";
  // Each pair strains one quoting rule. An empty argument vanishes unless written as a pair of
  // quotes. In the path ending in "x\" the space forces quotes, so the last backslash must be
  // doubled or it would escape the closing one.
  const std::vector<std::vector<std::string>> cases = {
      {"--project", "plain"},
      {"two words", "tab\there"},
      {"", "after an empty one"},
      {"quote\"inside", "\"quoted\""},
      {"C:\\trailing\\", "C:\\Dätä\\名前 x\\"},
      {"back\\\\slash\\\"quote", "\\\\server\\share"},
      {"--access-token", "eyJ.a-b_c.d=="},
  };
  for (const auto& args : cases) {
    // Unquoted, the second path would break at its first space and yield "C:\Program" as the
    // program.
    for (const auto& prog : {program, spaced}) {
      auto again = split_again(cmd::windows_command_line(prog, args));
      std::vector<std::string> expected{prog};
      expected.insert(expected.end(), args.begin(), args.end());
      EXPECT_EQ(again, expected) << win32::to_utf8(cmd::windows_command_line(prog, args));
    }
  }
}

TEST(CmdSpawnWin32, StartsAProgramAndReportsOneThatCannotBeStarted) {
  // Looked up along PATH; it ends by itself at once.
  auto started = cmd::spawn_detached("cmd.exe", {"/c", "exit", "0"}, true);
  EXPECT_TRUE(started.ok()) << started.error();

  auto missing = cmd::spawn_detached("C:\\no such folder\\Kestril.exe", {}, false);
  // Stops here on an unexpected success, since the checks below read the error.
  ASSERT_FALSE(missing.ok());
  // Windows error 2 is file not found and 3 is path not found; either fits a missing folder.
  EXPECT_TRUE(vellora_launcher::platform::mentions_os_error(missing.error(), 2) ||
              vellora_launcher::platform::mentions_os_error(missing.error(), 3))
      << missing.error();
}
