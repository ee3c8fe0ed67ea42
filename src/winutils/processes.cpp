/*
 * Ends the processes whose lower-cased name starts with a fixed prefix. kill_processes_by_prefix
 * reads the process listing as text, cuts it into lines, has each parsed as CSV into a name and a
 * process id, and only then terminates the matches one by one. A line that does not parse is
 * skipped silently, and a process that cannot be ended is logged while the rest still get their
 * turn.
 */
#include "winutils/processes.hpp"

#include <cstdio>

#include "logging/log_output.hpp"
#include "fsutils/text.hpp"
#include "platform/processes.hpp"

namespace vellora_launcher::winutils {

namespace {
constexpr std::string_view kTarget = "vellora_launcher::winutils";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::uint32_t> parse_pid(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so v is at most 4294967295 before the next one and times ten
    // cannot overflow 64 bits; 4294967296 is refused.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}
}  // namespace

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        // Inside quotes a doubled quote stands for one: "a ""b"", c",12 gives two fields, first a
        // "b", c and then 12.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field.push_back('"');
          i++;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      // A moved-from string has no specified content, so it is emptied before reuse.
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

std::optional<ProcessEntry> parse_tasklist_line(std::string_view line, std::string_view prefix) {
  // A name may hold commas: splitting at every comma would take part of the name for the process
  // id and end a process that has nothing to do with Brackwold.
  auto fields = split_csv_line(line);
  if (fields.size() < 2) return std::nullopt;
  std::string name = ascii_lower(fields[0]);
  // Only the name was lowered, so prefix must itself be lower case to match.
  if (!name.starts_with(prefix)) return std::nullopt;
  auto pid = parse_pid(fields[1]);
  if (!pid) return std::nullopt;
  return ProcessEntry{*pid, std::move(name)};
}

std::string format_exit_code(std::uint32_t code) {
  // Codes with the top bit set are written in hex: 3221225477 becomes 0xc0000005, while 1 stays 1.
  if (code & 0x80000000u) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", code);
    return buf;
  }
  return std::to_string(code);
}

void kill_processes_by_prefix() {
  auto table = platform::process_table();
  auto listing = table->listing();
  if (!listing.ok()) return;
  std::string text = fsutils::lossy_utf8(listing.value());

  std::vector<ProcessEntry> to_end;
  std::size_t start = 0;
  // Text ending in a newline gives one last empty line, which splits into a single field and is
  // dropped.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto e = parse_tasklist_line(line, kBrackwoldPrefix)) to_end.push_back(std::move(*e));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }

  for (const auto& e : to_end) {
    const std::string who = e.name + " (PID: " + std::to_string(e.pid) + ")";
    logging::info(kTarget, "Terminating process: " + who);
    auto r = table->terminate(e.pid);
    std::string reason;
    if (!r.ok()) reason = "Failed to execute taskkill command: " + r.error();
    else if (r.value() != 0) reason = "taskkill command failed with exit code: " + format_exit_code(r.value());
    if (!reason.empty()) logging::warn(kTarget, "Failed to terminate process " + who + ": " + reason);
  }
}

}  // namespace vellora_launcher::winutils
