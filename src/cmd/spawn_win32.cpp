// Starting a program on Windows: CreateProcessW with no console window, no handles of ours, the
// command line quoted the way the C runtime of the started program splits it again.
#ifdef _WIN32
#include <windows.h>

#include "cmd/cmd_log.hpp"
#include "cmd/spawn.hpp"
#include "platform/os_error.hpp"
#include "platform/win32/text.hpp"

namespace vellora_launcher::cmd {

std::wstring windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line;
  auto append = [&line](const std::wstring& arg, bool is_program) {
    if (!line.empty()) line.push_back(L' ');
    // The program name is split by other rules (no escapes, up to the next quote), and a path
    // cannot hold a quote anyway: quoted when it has a space or a tab.
    if (is_program) {
      bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
      if (quote) line.push_back(L'"');
      line += arg;
      if (quote) line.push_back(L'"');
      return;
    }
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      return;
    }
    // Backslashes are literal except before a quote, where each one needs a second, and the
    // quote itself its own backslash; the closing quote doubles the backslashes before it.
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        backslashes++;
        continue;
      }
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
  };
  append(platform::win32::to_wide(program), true);
  for (const auto& a : args) append(platform::win32::to_wide(a), false);
  return line;
}

vellora::Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                     bool search_path) {
  std::wstring line = windows_command_line(program, args);
  std::wstring application = platform::win32::to_wide(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Without an application name CreateProcessW looks the first word of the line up along PATH.
  if (!::CreateProcessW(search_path ? nullptr : application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi))
    return vellora::Err(platform::last_os_error().text);
  // Never waited for.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return vellora::Ok();
}

}  // namespace vellora_launcher::cmd
#endif
