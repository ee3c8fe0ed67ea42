// Shared fixtures of the cmd tests: a temporary ProgramData with its data root, the lines handed
// to the logging facade, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cmd_log.hpp"
#include "cmd/config_store.hpp"
#include "paths/paths.hpp"

namespace vl_test {

namespace fs = std::filesystem;
using vellora_launcher::cmd::LogLevel;

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A path's text in UTF-8 (std::filesystem's string() uses the ANSI code page on Windows).
inline std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A path as the debug texts of log lines and errors quote it: in double quotes, backslashes and
// quotes escaped.
inline std::string quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : utf8(p)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
// Windows cannot fork: this test program runs again, only the test `name`, as a process of its
// own, with this process's environment. Its exit code (~0u when it did not start or end in two
// minutes).
inline DWORD run_this_test_alone(const std::string& name) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + fs::path(name).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return ~0u;
  ::CloseHandle(pi.hThread);
  DWORD code = ~0u;
  if (::WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  return code;
}
#endif

// A fresh ProgramData for one test; the data root is <tmp>/Vellora (not created). Removed with
// everything in it afterwards. Also forgets the last logged configuration, so every test starts
// like a new run.
class TempProgramData {
 public:
  TempProgramData() {
    std::string tmpl = utf8(fs::temp_directory_path() / "vl-cmd-XXXXXX");
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    dir_ = fs::path(std::u8string(tmpl.begin(), tmpl.end()));
    ::setenv("ProgramData", tmpl.c_str(), 1);
    std::lock_guard lock(vellora_launcher::cmd::LAST_CONFIG.mu);
    vellora_launcher::cmd::LAST_CONFIG.value.reset();
  }
  ~TempProgramData() {
    std::error_code ec;
    // Read-only folders left by a test must not keep their contents from being removed.
    for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
    ::unsetenv("ProgramData");
  }
  const fs::path& dir() const { return dir_; }
  fs::path root() const { return dir_ / "Vellora"; }
  fs::path config() const { return root() / "config.json"; }

 private:
  fs::path dir_;
};

// Collects the lines handed to the logging facade while it lives.
class LogCapture {
 public:
  LogCapture() {
    vellora_launcher::cmd::set_log_observer([this](LogLevel l, const std::string& m) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l, m);
    });
  }
  ~LogCapture() { vellora_launcher::cmd::set_log_observer(nullptr); }

  std::vector<std::pair<LogLevel, std::string>> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool has(LogLevel l, const std::string& m) const {
    std::lock_guard lock(mu_);
    for (auto& [lv, text] : lines_)
      if (lv == l && text == m) return true;
    return false;
  }
  bool any_contains(const std::string& part) const {
    std::lock_guard lock(mu_);
    for (auto& [lv, text] : lines_)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
  size_t count(const std::string& m) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& [lv, text] : lines_)
      if (text == m) n++;
    return n;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

}  // namespace vl_test
