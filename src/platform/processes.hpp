// The process table and the command runner.
//
// The listing has the form of `tasklist /FO CSV /NH`: one line per process, fields in double
// quotes and separated by commas, the image name first and the process id second. On Windows it
// is tasklist's own output; on Linux it is made from /proc, the image name being the base name of
// the process's executable (not the 15-byte comm, which cuts long names). Termination is
// `taskkill /PID <pid> /F` on Windows and SIGKILL on Linux, reported as taskkill's exit code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace vellora_launcher::platform {

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The listing as text (UTF-8 where the names are). An error when it cannot be produced at all.
  virtual vellora::Result<std::string> listing() = 0;
  // Ends the process forcibly. The exit code of the termination (0: ended; on Linux 128 when
  // there is no such process and 1 when it may not be ended, as taskkill reports them), or an
  // error text when the terminator could not be started or waited for.
  virtual vellora::Result<std::uint32_t> terminate(std::uint32_t pid) = 0;
};

std::unique_ptr<ProcessTable> make_system_process_table();

// The table the launcher uses; the system's until another one is installed.
std::shared_ptr<ProcessTable> process_table();
// Installs `t` (nullptr: back to the system's). Used by tests to keep to their own children.
void set_process_table(std::shared_ptr<ProcessTable> t);

// Runs `command` through the command interpreter (`cmd /S /C "<command>"` on Windows without a
// console window, `/bin/sh -c <command>` on Linux), output discarded, and waits for it to end.
// Its exit code (a child ended by a signal gives 128 plus the signal number), or the OS error
// text when it could not be started or waited for.
vellora::Result<std::uint32_t> run_shell_command(const std::string& command);

}  // namespace vellora_launcher::platform
