// Shared fixtures of the cmd tests: a temporary ProgramData with its data root, the lines handed
// to the logging facade, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/cmd_log.hpp"
#include "cmd/config_store.hpp"
#include "cmd/fresh_names.hpp"
#include "paths/paths.hpp"
#ifdef _WIN32
#include "support/linux_side.hpp"
#endif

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

// Another account's entries at the names the launcher gives the temporary files and folders it
// makes in the data root: at names the test passes (what an earlier naming would have used), and
// at each name the launcher draws, just before it makes its entry there, one of each kind for the
// first draws of each sort of name (".config.json.", ".download", ".staging", ...). Files are
// readable and writable by everyone (Linux), links lead to a file and a folder outside the data
// root. expect_untouched() checks that nothing planted, and nothing the links lead to, was
// written, moved or removed.
class Planted {
 public:
  enum class Kind { File, FileLink, Folder, FolderLink };

  // `outside`: a folder outside the data root for what the links lead to.
  explicit Planted(const fs::path& outside) : file_(outside / "outside.txt"), folder_(outside / "outside") {
    write_file(file_, "outside");
    write_file(folder_ / "keep.txt", "outside");
    const fs::path probe = outside / "link-probe";
    kinds_ = {Kind::File, Kind::Folder};
#ifdef _WIN32
    // Wine shows a Linux link to a folder as a reparse point, one to a file as the file.
    const std::vector<Kind> links = {Kind::FolderLink};
#else
    const std::vector<Kind> links = {Kind::FileLink, Kind::FolderLink};
#endif
    for (Kind k : links)
      if (make_link(probe, k)) {
        kinds_.push_back(k);
        remove_link(probe, k);
      }
    if (kinds_.size() < 2 + links.size()) std::printf("[ NOTE     ] this system lets the test make no links: files and folders only\n");
  }
  ~Planted() {
    vellora_launcher::cmd::fresh_name_hooks::before_make = nullptr;
    // What was planted goes, so the next case may plant at the same names.
    std::error_code ec;
    for (const auto& [p, kind] : entries_)
      if (kind == Kind::FileLink || kind == Kind::FolderLink) remove_link(p, kind);
      else fs::remove(p, ec);
  }
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;

  // The kinds this system lets the test plant at each name the launcher draws (links only where it
  // lets a test make them). At the names passed to plant_at only files and folders on Windows: a
  // link there takes a program of Linux's under Wine.
  const std::vector<Kind>& kinds() const { return kinds_; }

  void plant(const fs::path& p, Kind kind) {
    std::lock_guard lock(mu_);
    switch (kind) {
      case Kind::File:
        write_file(p, "planted");
#ifndef _WIN32
        fs::permissions(p, fs::perms(0666));
#endif
        break;
      case Kind::Folder: fs::create_directories(p); break;
      case Kind::FileLink:
      case Kind::FolderLink: EXPECT_TRUE(make_link(p, kind)) << p; break;
    }
    entries_.emplace_back(p, kind);
  }
  // Plants at `names`, the kinds in turn.
  void plant_at(const std::vector<fs::path>& names) {
#ifdef _WIN32
    const std::vector<Kind> k = {Kind::File, Kind::Folder};
#else
    const std::vector<Kind> k = kinds_;
#endif
    for (size_t i = 0; i < names.size(); i++) plant(names[i], k[i % k.size()]);
  }
  // Plants one of each kind at the first names the launcher draws for each sort of entry.
  void at_drawn_names() {
    vellora_launcher::cmd::fresh_name_hooks::before_make = [this](const fs::path& p) {
      const std::string name = utf8(p.filename());
      const std::string sort = name.starts_with(".config.json.") ? ".config.json." : name.substr(0, name.find('-'));
      size_t n;
      {
        std::lock_guard lock(mu_);
        n = drawn_[sort]++;
      }
      if (n < kinds_.size()) plant(p, kinds_[n]);
    };
  }
  size_t drawn(const std::string& sort) {
    std::lock_guard lock(mu_);
    return drawn_[sort];
  }
  // The names of what was planted.
  std::set<std::string> names() {
    std::lock_guard lock(mu_);
    std::set<std::string> out;
    for (const auto& [p, kind] : entries_) out.insert(utf8(p.filename()));
    return out;
  }

  void expect_untouched() {
    std::lock_guard lock(mu_);
    std::error_code ec;
    EXPECT_EQ(read_file(file_), "outside");
    std::vector<std::string> in_folder;
    for (auto& e : fs::directory_iterator(folder_, ec)) in_folder.push_back(utf8(e.path().filename()));
    EXPECT_EQ(in_folder, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read_file(folder_ / "keep.txt"), "outside");
    for (const auto& [p, kind] : entries_) {
      switch (kind) {
        case Kind::File: {
          const auto st = fs::symlink_status(p, ec);
          EXPECT_TRUE(fs::is_regular_file(st)) << p;
          EXPECT_EQ(read_file(p), "planted") << p;
#ifndef _WIN32
          EXPECT_EQ(st.permissions(), fs::perms(0666)) << p;
#endif
          break;
        }
        case Kind::FileLink:
        case Kind::FolderLink: EXPECT_TRUE(is_link(p)) << p; break;
        case Kind::Folder: {
          EXPECT_TRUE(fs::is_directory(fs::symlink_status(p, ec))) << p;
          EXPECT_TRUE(fs::is_empty(p, ec)) << p;
          break;
        }
      }
    }
  }

 private:
  bool make_link(const fs::path& p, Kind kind) {
#ifdef _WIN32
    // Wine makes no links of its own; Linux's ln makes them, and Wine shows them as reparse points.
    const std::string to = linux_path(kind == Kind::FileLink ? file_ : folder_), in = linux_path(p.parent_path());
    if (to.empty() || in.empty()) return false;
    const std::wstring args = L"-s \"" + fs::path(to).wstring() + L"\" \"" + fs::path(in + "/" + utf8(p.filename())).wstring() + L"\"";
    return run_linux_program(L"ln", args, [&] { return is_link(p); }).empty();
#else
    std::error_code ec;
    if (kind == Kind::FileLink) fs::create_symlink(file_, p, ec);
    else fs::create_directory_symlink(folder_, p, ec);
    return !ec;
#endif
  }
  static bool is_link(const fs::path& p) {
#ifdef _WIN32
    // std::filesystem of this toolchain sees no links on Windows.
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
#endif
  }
  static void remove_link(const fs::path& p, Kind kind) {
#ifdef _WIN32
    const std::string linux_link = linux_path(p);
    if (!linux_link.empty()) {
      // Wine would look at the folder a Linux link leads to; Linux's rm removes the link itself.
      run_linux_program(L"rm", L"-f \"" + fs::path(linux_link).wstring() + L"\"", [&] { return !is_link(p); });
      return;
    }
    if (kind == Kind::FolderLink) ::RemoveDirectoryW(p.c_str());
    else ::DeleteFileW(p.c_str());
#else
    (void)kind;
    std::error_code ec;
    fs::remove(p, ec);
#endif
  }

  fs::path file_, folder_;
  std::vector<Kind> kinds_;
  std::mutex mu_;
  std::vector<std::pair<fs::path, Kind>> entries_;
  std::map<std::string, size_t> drawn_;
};

}  // namespace vl_test
