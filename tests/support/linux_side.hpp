// Under Wine: what the tests do from the Linux side, for what Wine itself cannot make (a folder
// link, a read-only folder). Wine runs Linux programs too.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace vl_test {

// The Linux path of `p` (which need not exist), or "" when this is no Wine.
inline std::string linux_path(const std::filesystem::path& p) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name =
      reinterpret_cast<UnixName>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!unix_name) return "";
  std::error_code ec;
  char* u = unix_name(std::filesystem::absolute(p, ec).c_str());
  std::string out = u ? u : "";
  if (u) ::HeapFree(::GetProcessHeap(), 0, u);
  return out;
}

// Runs the Linux program /bin/<program> with `args` (already quoted for a command line) and waits,
// bounded, until `done` says its work is there. "" then, else why not.
inline std::string run_linux_program(const std::wstring& program, const std::wstring& args, const std::function<bool()>& done) {
  const std::wstring exe = L"Z:\\bin\\" + program;
  std::wstring line = exe + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::string name(program.begin(), program.end());
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "cannot start Linux's " + name;
  // Wine starts a Linux program without a process to wait on: it answers success with no process
  // handle, and leaves the rest of PROCESS_INFORMATION as its own stack had it (Wine 8.0: the
  // thread handle, the ids). That "thread handle" is then whatever value was last in that place,
  // often a live handle of this program's (a socket, the event a wait uses, a file): closed here,
  // it was taken from its owner, and once the value was given out again the owner's close took
  // the new one (a download's file that could then not be written, a select() waiting on an
  // event that nobody would set). Only a process handle says the rest is real. Without one the
  // program's work is awaited, bounded.
  DWORD code = 0;
  if (pi.hProcess) {
    code = 1;
    if (::WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
  bool there = done();
  for (int waited = 0; code == 0 && !there && waited < 60000; waited += 50) {
    ::Sleep(50);
    there = done();
  }
  return code == 0 && there ? "" : "Linux's " + name + " did not do its work";
}

}  // namespace vl_test
#endif
