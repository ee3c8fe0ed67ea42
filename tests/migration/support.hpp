// Helpers shared by the migration and platform tests: temporary folders, environment overrides,
// an event sink that records, log capture and real child processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/processes.hpp"
#include "shell/events.hpp"

namespace vltest {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it (read-only
// entries included) when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// Sets (or unsets) an environment variable for the object's life.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value);
  ~EnvVar();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A new folder named `prefix` and six random characters below the system's temporary folder
// (C:\Users\...\Temp on Windows, so tests see drive paths there).
fs::path make_temp_folder(const std::string& prefix);

// The text of a path as the program writes it, with the system's own separators.
std::string native(const fs::path& p);
// A path as log lines quote it: in double quotes, with backslashes and quotes escaped.
std::string quoted(const fs::path& p);

// Whether the system's process list names the running processes (Wine's tasklist prints nothing).
bool system_lists_processes();

void write_file(const fs::path& p, std::string_view content);
std::string read_file(const fs::path& p);

struct Emitted {
  std::string event;
  nlohmann::ordered_json payload;
};

// Records every emit; windows exist as listed; emits can be made to fail.
class RecordingSink final : public vellora_launcher::shell::EventSink {
 public:
  explicit RecordingSink(std::set<std::string, std::less<>> windows = {"migration_window"}) : windows_(std::move(windows)) {}
  vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool has_window(std::string_view label) override;

  std::vector<Emitted> events() const;
  // Payloads of one event, in order.
  std::vector<nlohmann::ordered_json> payloads(std::string_view event) const;
  void fail_emits(bool fail) { fail_ = fail; }
  void clear();

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> windows_;
  std::vector<Emitted> events_;
  bool fail_ = false;
};

// Everything the logger writes to the console while the object lives (colours off).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  // Ends the capture (once) and returns the lines, each without its time stamp: "INFO text".
  const std::vector<std::string>& lines();
  bool has(std::string_view level_and_text);
  std::size_t count_containing(std::string_view part);

 private:
  bool done_ = false;
  std::string raw_;
  std::vector<std::string> lines_;
};

// A real child process: a copy of /bin/sleep under the given file name, sleeping long.
class ChildProcess {
 public:
  ChildProcess(const fs::path& folder, const std::string& file_name);
  ~ChildProcess();
  pid_t pid() const { return pid_; }
  // Waits for its end; true when a signal ended it (SIGKILL). Reaps it.
  bool wait_killed();
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;  // the process handle
#endif
};

// The system's process table, cut down to the processes that a test started, so a test never
// touches anything else on the machine.
class OwnProcessesTable final : public vellora_launcher::platform::ProcessTable {
 public:
  explicit OwnProcessesTable(std::set<std::uint32_t> pids = {});
  void allow(std::uint32_t pid);
  vellora::Result<std::string> listing() override;
  vellora::Result<std::uint32_t> terminate(std::uint32_t pid) override;
  std::vector<std::uint32_t> terminated() const;

 private:
  mutable std::mutex mu_;
  std::unique_ptr<vellora_launcher::platform::ProcessTable> system_;
  std::set<std::uint32_t> pids_;
  std::vector<std::uint32_t> terminated_;
};

}  // namespace vltest
