// The OS layer on Linux: error texts, the in-memory registry, the process table from /proc and the
// command runner.
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "support.hpp"

namespace plat = vellora_launcher::platform;
using vltest::ChildProcess;
using vltest::TempDir;

// The table pins the mapping from errno to Windows-style numbers. Several errno values may share
// one number: EACCES and EPERM both become 5, EBUSY and ETXTBSY both 32. Left unmapped on Linux,
// EIO is 5 and EPIPE is 32, which would collide with those two.
TEST(plat_os_error, LinuxErrorsReadWithTheNumbersTheRetryRulesLookFor) {
  struct Case {
    int errno_value;
    int shown;
  } cases[] = {
      {ENOENT, 2}, {EACCES, 5}, {EPERM, 5}, {EBUSY, 32}, {ETXTBSY, 32}, {ENOSPC, 112},
      // errno's own numbers would read as "access denied" and "in use"
      {EIO, 1117}, {EPIPE, 109},
  };
  for (const auto& c : cases) {
    auto e = plat::os_error_from_native(c.errno_value);
    EXPECT_EQ(e.code, c.shown) << c.errno_value;
    // The words come from the errno and the number from the mapping, so EACCES, 13 on Linux, reads
    // "Permission denied (os error 5)".
    EXPECT_EQ(e.text, std::generic_category().message(c.errno_value) + " (os error " + std::to_string(c.shown) + ")");
  }
  EXPECT_EQ(plat::os_error_from(std::make_error_code(std::errc::no_such_file_or_directory)).text,
            "No such file or directory (os error 2)");
}

// A plain search for the digits would find 2 in "28" and 5 in "53", so the number has to be
// compared up to its end.
TEST(plat_os_error, MentionsANumberOnlyAsAWholeNumber) {
  EXPECT_TRUE(plat::mentions_os_error("No such file or directory (os error 2)", 2));
  EXPECT_FALSE(plat::mentions_os_error("No space left on device (os error 28)", 2));
  EXPECT_FALSE(plat::mentions_os_error("x (os error 53)", 5));
  // The first mention, 3, is only a prefix of 32 and does not match; the search has to go on to
  // the second.
  EXPECT_TRUE(plat::mentions_os_error("busy (os error 3) then (os error 32)", 32));
  EXPECT_FALSE(plat::mentions_os_error("", 2));
}

TEST(plat_registry, ReadsStringExpandableAndMultiStringValuesAsText) {
  plat::InMemoryUninstallRegistry reg;
  using R = plat::InMemoryUninstallRegistry;
  const auto hklm = plat::RegistryRoot::LocalMachine;
  reg.set_value(hklm, "{A}", "S", R::text("plain"));
  reg.set_value(hklm, "{A}", "E", R::expandable("%ProgramFiles%\\Brackwold\\unins000.exe"));
  reg.set_value(hklm, "{A}", "M", R::multi({"one", "two"}));
  reg.set_value(hklm, "{A}", "D", R::dword());
  EXPECT_EQ(reg.read_text(hklm, "{A}", "S"), "plain");
  EXPECT_EQ(reg.read_text(hklm, "{A}", "E"), "%ProgramFiles%\\Brackwold\\unins000.exe");
  // The strings of a multi-string value are joined with a newline, with none after the last.
  EXPECT_EQ(reg.read_text(hklm, "{A}", "M"), "one\ntwo");
  // A number has no text form here, so it reads the same as a value that does not exist.
  EXPECT_EQ(reg.read_text(hklm, "{A}", "D"), std::nullopt);
  EXPECT_EQ(reg.read_text(hklm, "{A}", "missing"), std::nullopt);
  EXPECT_EQ(reg.read_text(plat::RegistryRoot::CurrentUser, "{A}", "S"), std::nullopt);

  // The key {A} set above is still asked for, but an unreadable root lists no subkeys and opens
  // none.
  reg.set_root_unreadable(hklm, true);
  EXPECT_TRUE(reg.subkeys(hklm).empty());
  EXPECT_FALSE(reg.can_open(hklm, "{A}"));
}

TEST(plat_registry, LinuxHasNoUninstallEntries) {
  auto reg = plat::make_system_uninstall_registry();
  EXPECT_TRUE(reg->subkeys(plat::RegistryRoot::LocalMachine).empty());
  EXPECT_TRUE(reg->subkeys(plat::RegistryRoot::CurrentUser).empty());
}

namespace {
// The listing line of `pid`, or "" when it is not listed.
std::string listing_line(const std::string& listing, pid_t pid) {
  std::istringstream in(listing);
  std::string line;
  // The pid is matched with its quotes and both commas, so 12 finds neither "123" nor a name that
  // holds the digits.
  while (std::getline(in, line))
    if (line.find(",\"" + std::to_string(pid) + "\",") != std::string::npos) return line;
  return {};
}
}  // namespace

TEST(plat_process_table, ListsTheFullExecutableNameAsAQuotedCsvField) {
  TempDir dir;
  // Longer than the 15 bytes that /proc/PID/comm keeps, and with a comma and a quote in it.
  ChildProcess longname(dir.path(), "BrackwoldLumivarHelperService");
  ChildProcess odd(dir.path(), "odd,\"name");
  auto table = plat::make_system_process_table();
  auto listing = table->listing();
  ASSERT_TRUE(listing.ok()) << listing.error();
  std::string a = listing_line(listing.value(), longname.pid());
  // rfind with position 0 looks only at the start of the line, so a result of 0 means the line
  // begins with this name and pid. An unlisted process gives "" and fails here.
  EXPECT_EQ(a.rfind("\"BrackwoldLumivarHelperService\",\"" + std::to_string(longname.pid()) + "\",", 0), 0u) << a;
  std::string b = listing_line(listing.value(), odd.pid());
  // The comma stays as it is inside the quoted field, and the quote is doubled: odd,"name is
  // written as "odd,""name".
  EXPECT_EQ(b.rfind("\"odd,\"\"name\",\"" + std::to_string(odd.pid()) + "\",", 0), 0u) << b;
}

TEST(plat_process_table, TerminationEndsTheProcessAndReportsAMissingOneAsTaskkillWould) {
  TempDir dir;
  ChildProcess child(dir.path(), "BrackwoldKestril");
  auto table = plat::make_system_process_table();
  auto r = table->terminate(static_cast<std::uint32_t>(child.pid()));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 0u);
  EXPECT_TRUE(child.wait_killed());
  // An id above the kernel's pid_max can name no process, now or later.
  std::uint32_t pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  // If the file could not be read, pid_max would be 0 and the next call would ask to end process
  // 1, so the test must stop here.
  ASSERT_GT(pid_max, 0u);
  auto gone = table->terminate(pid_max + 1);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone.value(), 128u);
}

TEST(plat_process_table, IdsThatNameNoSingleProcessNeverReachKill) {
  auto table = plat::make_system_process_table();
  // 0 is our own process group; 4294967295 would become -1, every process we may signal.
  for (std::uint32_t pid : {0u, 4294967295u, static_cast<std::uint32_t>(INT_MAX) + 1u}) {
    auto r = table->terminate(pid);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 128u) << pid;
  }
}

TEST(plat_shell_command, RunsThroughShWaitsAndReturnsTheExitCode) {
  TempDir dir;
  struct Case {
    std::string command;
    std::uint32_t code;
  } cases[] = {
      {"true", 0},
      {"exit 7", 7},
      {"kill -9 $$", 128 + 9},
      {"\"" + (dir / "no such program").string() + "\" /S", 127},
  };
  // ok() only says that the shell was run; a failing command shows in the value. A shell ended by
  // signal 9 has no exit code of its own and is reported as 128 + 9 = 137, and 127 is sh's code
  // for a program it cannot find.
  for (const auto& c : cases) {
    auto r = plat::run_shell_command(c.command);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    EXPECT_EQ(r.value(), c.code) << c.command;
  }
}

TEST(plat_shell_command, TheCommandReachesTheShellUnchangedAndItsOutputIsDiscarded) {
  TempDir dir;
  auto out = dir / "out.txt";
  ::testing::internal::CaptureStdout();
  // The echo goes to the inherited output and must vanish, while printf writes through the
  // command's own redirection. Both kinds of quotes have to survive for the file to read a b|c"d.
  auto r = plat::run_shell_command("echo to-the-console; printf '%s|%s' \"a b\" 'c\"d' > '" + out.string() + "'");
  // The capture ends before the first ASSERT, which could return early and leave stdout redirected
  // for later tests.
  std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 0u);
  EXPECT_EQ(vltest::read_file(out), "a b|c\"d");
  EXPECT_EQ(console.find("to-the-console"), std::string::npos);
}

TEST(plat_files, ReadOnlyIsTheMissingOwnerWriteBitAndClearingKeepsTheRest) {
  TempDir dir;
  auto f = dir / "f";
  vltest::write_file(f, "x");
  // This replaces the whole mode with 0440. Clearing has to add the owner's write bit and leave
  // the group's read bit set.
  std::filesystem::permissions(f, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  EXPECT_TRUE(plat::is_read_only(f));
  EXPECT_TRUE(plat::clear_read_only(f));
  EXPECT_FALSE(plat::is_read_only(f));
  auto p = std::filesystem::status(f).permissions();
  EXPECT_NE(p & std::filesystem::perms::group_read, std::filesystem::perms::none);
  // A file that is not there counts as not read-only.
  EXPECT_FALSE(plat::is_read_only(dir / "missing"));
}
