/*
 * Looks up environment variables through the wide CRT call and hands their values back as UTF-8.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/env.hpp"
#include "platform/win32/text.hpp"

namespace vellora_launcher::platform {

std::optional<std::string> env_text(const char* name) {
  const wchar_t* v = ::_wgetenv(win32::to_wide(name).c_str());
  // An unset variable ends here, before its null pointer reaches the conversion.
  if (!v) return std::nullopt;
  return win32::to_utf8_strict(v);
}

std::filesystem::path default_program_files() { return std::filesystem::path(L"C:\\Program Files"); }

}  // namespace vellora_launcher::platform
