// tasklist, taskkill and cmd.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/win32/text.hpp"

namespace vellora_launcher::platform {

namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Starts `command_line` (no flags unless given), waits for its end and returns its exit code.
// With `captured` its standard output is read into it; otherwise the streams are inherited, or,
// with `discard`, all three go to NUL.
vellora::Result<std::uint32_t> run(std::wstring command_line, DWORD flags, std::string* captured, bool discard) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  Handle read_end, write_end, nul;
  if (captured) {
    if (!::CreatePipe(&read_end.h, &write_end.h, &sa, 0)) return vellora::Err(last_os_error().text);
    ::SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end.h;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  } else if (discard) {
    nul.h = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                          nullptr);
    if (nul.h == INVALID_HANDLE_VALUE) return vellora::Err(last_os_error().text);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul.h;
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi))
    return vellora::Err(last_os_error().text);
  Handle process{pi.hProcess}, thread{pi.hThread};
  if (captured) {
    ::CloseHandle(write_end.h);
    write_end.h = nullptr;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(read_end.h, buf, sizeof buf, &got, nullptr) && got > 0) captured->append(buf, got);
  }
  if (::WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return vellora::Err(last_os_error().text);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.h, &code)) return vellora::Err(last_os_error().text);
  return static_cast<std::uint32_t>(code);
}

class TasklistProcessTable final : public ProcessTable {
 public:
  vellora::Result<std::string> listing() override {
    std::string out;
    auto r = run(L"tasklist /FO CSV /NH", 0, &out, false);
    if (!r.ok()) return vellora::Err(r.error());
    return out;
  }
  vellora::Result<std::uint32_t> terminate(std::uint32_t pid) override {
    return run(L"taskkill /PID " + std::to_wstring(pid) + L" /F", 0, nullptr, false);
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_system_process_table() { return std::make_unique<TasklistProcessTable>(); }

vellora::Result<std::uint32_t> run_shell_command(const std::string& command) {
  // cmd reads its own command line: with /S it strips the outer quotes and runs the rest as it
  // stands, so a quoted program path inside the command survives. The standard argument quoting
  // would add backslashes that cmd does not understand.
  std::wstring line = L"cmd /S /C \"" + win32::to_wide(command) + L"\"";
  return run(std::move(line), CREATE_NO_WINDOW, nullptr, true);
}

}  // namespace vellora_launcher::platform
