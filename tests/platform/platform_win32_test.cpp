// The OS layer on Windows (run under Wine): error texts, the real registry written with reg add,
// tasklist and taskkill, and cmd.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/utf8_path.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
namespace plat = vellora_launcher::platform;
using vltest::ChildProcess;
using vltest::TempDir;

TEST(plat_os_error, ErrnoValuesReadAsTheWindowsErrorsTheyStandFor) {
  // The C++ library reports these with errno numbers; as Windows numbers EACCES (13) would read
  // as "invalid data" and EPIPE (32) as "in use", which the folder move retries.
  struct Case {
    std::errc errc;
    int shown;
  } cases[] = {
      {std::errc::no_such_file_or_directory, 2}, {std::errc::permission_denied, 5},
      {std::errc::device_or_resource_busy, 32},  {std::errc::broken_pipe, 109},
      {std::errc::no_space_on_device, 112},      {std::errc::file_exists, 183},
  };
  for (const auto& c : cases) {
    auto e = plat::os_error_from(std::make_error_code(c.errc));
    EXPECT_EQ(e.code, c.shown) << static_cast<int>(c.errc);
    EXPECT_EQ(e.text, plat::os_error_from_native(c.shown).text);
  }
  EXPECT_FALSE(plat::mentions_os_error(plat::os_error_from(std::make_error_code(std::errc::broken_pipe)).text,
                                       plat::kOsErrorSharingViolation));
  // Windows errors pass through with the system's own description.
  auto denied = plat::os_error_from(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  EXPECT_EQ(denied.code, 5);
  EXPECT_TRUE(denied.text.ends_with(" (os error 5)")) << denied.text;
  EXPECT_FALSE(denied.text.starts_with(" (os error")) << "no description";
}

namespace {
// Runs reg.exe itself with `args` and waits for it: "exit code N" when it ran to its end, otherwise
// what stopped it from starting or from being waited for, so a failed step names its own cause.
// Not through cmd, which would expand %ProgramFiles% in the data before reg ever saw it.
std::string run_reg(const std::string& args) {
  std::wstring line = L"reg.exe " + vellora_test_win32::wide(args.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return "reg.exe did not start: " + plat::last_os_error().text;
  ::CloseHandle(pi.hThread);
  std::string outcome;
  DWORD waited = ::WaitForSingleObject(pi.hProcess, 120000);
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0) {
    auto why = plat::last_os_error().text;
    outcome = "reg.exe was still running or could not be waited for (wait result " + std::to_string(waited) +
              "): " + why;
  } else if (!::GetExitCodeProcess(pi.hProcess, &code)) {
    outcome = "reg.exe's exit code could not be read: " + plat::last_os_error().text;
  } else if (code & 0x80000000u) {  // a status of the system (an exception, a failed start), read in hex
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(code));
    outcome = std::string("exit code ") + hex;
  } else {
    outcome = "exit code " + std::to_string(code);
  }
  ::CloseHandle(pi.hProcess);
  return outcome;
}

// A registration under HKEY_CURRENT_USER's uninstall key of the test's own Wine prefix, removed
// afterwards.
struct Registration {
  std::string key;
  explicit Registration(std::string name) : key("HKCU\\" + std::string(plat::kUninstallKeyPath) + "\\" + std::move(name)) {}
  void add(const std::string& value, const std::string& type, const std::string& data) {
    ASSERT_EQ(run_reg("add \"" + key + "\" /v " + value + " /t " + type + " /d \"" + data + "\" /f"), "exit code 0")
        << value;
  }
  ~Registration() { (void)run_reg("delete \"" + key + "\" /f"); }
};
}  // namespace

TEST(plat_registry, ReadsTheRealUninstallKeys) {
  const std::string name = "{VL-TEST-" + std::to_string(::GetCurrentProcessId()) + "-Brackwöld}";
  Registration reg(name);
  reg.add("DisplayName", "REG_SZ", "Brackwöld Launcher");
  reg.add("UninstallString", "REG_EXPAND_SZ", "%ProgramFiles%\\Brackwold\\unins000.exe");
  reg.add("Parts", "REG_MULTI_SZ", "one\\0two");
  reg.add("Size", "REG_DWORD", "7");

  auto system = plat::make_system_uninstall_registry();
  const auto hkcu = plat::RegistryRoot::CurrentUser;
  auto names = system->subkeys(hkcu);
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_TRUE(system->can_open(hkcu, name));
  EXPECT_EQ(system->read_text(hkcu, name, "DisplayName"), "Brackwöld Launcher");
  // Kept as stored: expanding is the reader's business.
  EXPECT_EQ(system->read_text(hkcu, name, "UninstallString"), "%ProgramFiles%\\Brackwold\\unins000.exe");
  EXPECT_EQ(system->read_text(hkcu, name, "Parts"), "one\ntwo");
  EXPECT_EQ(system->read_text(hkcu, name, "Size"), std::nullopt);
  EXPECT_EQ(system->read_text(hkcu, name, "Missing"), std::nullopt);
  EXPECT_FALSE(system->can_open(hkcu, name + "-absent"));
  EXPECT_EQ(system->read_text(hkcu, name + "-absent", "DisplayName"), std::nullopt);
}

TEST(plat_process_table, TaskkillEndsTheProcess) {
  TempDir dir;
  ChildProcess child(dir.path(), "BrackwoldKestril.exe");
  auto table = plat::make_system_process_table();
  auto r = table->terminate(static_cast<std::uint32_t>(child.pid()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 0u);
  EXPECT_TRUE(child.wait_killed());
  // No process has this id (Windows ids are multiples of four).
  auto gone = table->terminate(4294967293u);
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_NE(gone.value(), 0u);
}

TEST(plat_process_table, TasklistNamesTheProcessInCsv) {
  TempDir dir;
  ChildProcess child(dir.path(), "BrackwoldLumivarHelperService.exe");
  auto listing = plat::make_system_process_table()->listing();
  ASSERT_TRUE(listing.ok()) << listing.error();
  if (listing.value().find_first_not_of(" \r\n") == std::string::npos)
    GTEST_SKIP() << "this system's tasklist lists no processes (Wine's prints nothing)";
  EXPECT_NE(listing.value().find("\"BrackwoldLumivarHelperService.exe\",\"" + std::to_string(child.pid()) + "\","),
            std::string::npos);
}

TEST(plat_shell_command, RunsThroughCmdAndReturnsTheExitCode) {
  struct Case {
    std::string command;
    std::uint32_t code;
  } cases[] = {
      {"exit /b 0", 0},
      {"exit /b 7", 7},
      {"ver & exit /b 3", 3},
  };
  for (const auto& c : cases) {
    auto r = plat::run_shell_command(c.command);
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    EXPECT_EQ(r.value(), c.code) << c.command;
  }
  TempDir dir;
  auto missing = plat::run_shell_command("\"" + vellora::path_to_utf8(dir / "no such program.exe") + "\" /S");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_NE(missing.value(), 0u);
}

TEST(plat_shell_command, AQuotedProgramPathAndItsArgumentsReachTheProgramUnchanged) {
  // An uninstall string: a quoted path with a space, then arguments with their own quotes.
  TempDir dir;
  fs::path folder = dir / "Brack wold";
  fs::create_directories(folder);
  auto out = dir / "out.txt";
  vltest::write_file(folder / "unins000.cmd", "@echo %*> \"" + vellora::path_to_utf8(out) + "\"\r\n");
  auto r = plat::run_shell_command("\"" + vellora::path_to_utf8(folder / "unins000.cmd") + "\" /SILENT \"a b\"");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 0u);
  EXPECT_EQ(vltest::read_file(out), "/SILENT \"a b\"\r\n");
}

TEST(plat_files, ReadOnlyIsTheAttributeAndClearingKeepsTheOthers) {
  TempDir dir;
  auto f = dir / "f";
  vltest::write_file(f, "x");
  ASSERT_TRUE(::SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(plat::is_read_only(f));
  EXPECT_TRUE(plat::clear_read_only(f));
  EXPECT_FALSE(plat::is_read_only(f));
  EXPECT_NE(::GetFileAttributesW(f.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_FALSE(plat::is_read_only(dir / "missing"));
}

TEST(plat_env, VariablesAreReadAsUtf8AndProgramFilesFallsBackToTheDrive) {
  vltest::EnvVar v("VL_TEST_TEXT", "C:\\Dätä\\名前");
  EXPECT_EQ(plat::env_text("VL_TEST_TEXT"), "C:\\Dätä\\名前");
  vltest::EnvVar gone("VL_TEST_TEXT_GONE", std::nullopt);
  EXPECT_EQ(plat::env_text("VL_TEST_TEXT_GONE"), std::nullopt);
  EXPECT_EQ(plat::default_program_files(), fs::path(L"C:\\Program Files"));
}
