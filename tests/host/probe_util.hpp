// Running a probe process and reading what it wrote: its standard output and its log file.
#pragma once

#include "common/temp_dir.hpp"
#include "support/bounded_child.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace vellora_test {

namespace fs = std::filesystem;

using vellora_test::TempDir;

struct Outcome {
  int status = -1;
  std::vector<std::string> out;  // stdout lines
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Runs a shell command line, bounded; a run that stalls fails the test with its stall report,
// which ends with the last lines of `logs`.
inline Outcome run(const std::string& cmd, std::vector<fs::path> logs = {}) {
  auto r = run_command(cmd, BoundedChild::Output::Pipe, std::move(logs));
  return {r.status, std::move(r.lines)};
}

struct LogLine {
  std::string level, target, message;
};

// "<time>  LEVEL target: message" as the file output writes it.
inline std::vector<LogLine> read_log(const fs::path& file) {
  std::vector<LogLine> out;
  std::ifstream in(file);
  static const std::regex re(R"(^\S+\s+(TRACE|DEBUG|INFO|WARN|ERROR) (\S+):(?: (.*))?$)");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, re)) out.push_back({m[1], m[2], m[3]});
    else if (!out.empty()) out.back().message += "\n" + l;
  }
  return out;
}

inline std::vector<std::string> messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(l.message);
  return out;
}

}  // namespace vellora_test
