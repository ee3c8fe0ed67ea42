// Ending every running process of Brackwold, the earlier launcher: its own executable and the
// applications it installed ("Brackwold" followed by the application's name), and any other
// program whose image name starts with that word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora_launcher::winutils {

inline constexpr std::string_view kBrackwoldPrefix = "brackwold";

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;  // the image name, ASCII letters lower-cased

  bool operator==(const ProcessEntry&) const = default;
};

// The fields of one CSV line: a field in double quotes may hold commas, and a doubled quote
// inside it stands for one quote.
std::vector<std::string> split_csv_line(std::string_view line);

// The entry of one listing line when its image name starts with `prefix` (lower case) and its
// second field is a process id (decimal, an optional "+", within 32 bits); nothing otherwise.
std::optional<ProcessEntry> parse_tasklist_line(std::string_view line, std::string_view prefix);

// An exit code as the log shows it: decimal, or "0x" and lower-case hex when its top bit is set.
std::string format_exit_code(std::uint32_t code);

// Lists the processes, then ends each whose image name starts with "brackwold" in listing order.
// Every outcome goes to the log only. Blocks its thread while the terminations run.
void kill_processes_by_prefix();

}  // namespace vellora_launcher::winutils
