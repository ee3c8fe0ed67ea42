// The process's one structured logger: a fixed "info" level filter, a console output on standard
// output and a file output (Vellora.log) fed through a bounded queue that one thread drains.
// Logging never waits for the disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"

namespace vellora_launcher::logging {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// A field value: text is written in its quoted debug form, the rest as they read.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
  std::string name;
  Value value;
};

inline constexpr std::size_t kQueueCapacity = 128000;

// Emits one event; a no-op before install() and for Trace/Debug.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Info, target, message, f);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Warn, target, message, f);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> f = {}) {
  emit(Level::Error, target, message, f);
}

// Set-up, in the order start-up needs: reads NO_COLOR for the console, opens <folder>/Vellora.log
// for appending (creating the folder once more if the first open fails), starts "log-writer" and
// installs the logger. The error text is the message start-up prints before it ends.
vellora::Result<void> install(const std::filesystem::path& log_folder);

// Writes every line queued so far, then stops the writer. Waits at most `bound`; returns false
// when the writer did not finish in time.
bool drain(std::chrono::milliseconds bound);

// Lines that found the queue full (saturating).
std::uint64_t dropped_lines();

// --- formatting, shared by both outputs and used by tests ---
struct Format {
  bool with_target;
  bool colours;
};
// Appends one formatted line (with its final line feed) to `out`. The message is written as plain
// text, except that its control characters other than the tab and the line feed are escaped as
// the debug form escapes them, and each line feed in it is followed by a tab, which begins the
// next line.
void format_line(std::string& out, Format fmt, Level level, std::string_view target,
                 std::string_view message, std::initializer_list<Field> fields,
                 std::chrono::system_clock::time_point now);
// The debug form of a text value: quoted, with backslash, quote and control characters escaped.
void append_debug_text(std::string& out, std::string_view text);
// The NO_COLOR rule: colours unless the variable is set to non-empty valid UTF-8.
bool colours_from_env();

}  // namespace vellora_launcher::logging
