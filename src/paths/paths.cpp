#include "paths/paths.hpp"

#include <cstdlib>
#include <cwchar>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

#include "common/utf8_path.hpp"

namespace vellora_launcher {

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) { i++; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; k++) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += len;
  }
  return true;
}

std::filesystem::path join_path(const std::filesystem::path& first, std::string_view second) {
  std::string a = vellora::path_to_utf8(first);
  if (a.empty()) return vellora::path_from_utf8(second);
  char last = a.back();
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (last != '/' && last != separator) a.push_back(separator);
  a.append(second);
  return vellora::path_from_utf8(a);
}

namespace {
// The machine-wide data folder when ProgramData says nothing usable. On Windows that is the
// fixed C:\ProgramData; on Linux the user's data folder of the XDG rules.
std::filesystem::path fallback_program_data() {
#ifdef _WIN32
  return std::filesystem::path("C:\\ProgramData");
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return join_path(std::filesystem::path(home), ".local/share");
  // Without HOME, the home the system records for this account. Never the shared /tmp but when
  // there is none: there any account could make the data root first, or plant applications in it.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return join_path(std::filesystem::path(found->pw_dir), ".local/share");
  return join_path(std::filesystem::path("/tmp"), ".local/share");
#endif
}

// ProgramData as UTF-8 text, when it is set and valid text. Windows keeps the environment in
// UTF-16: the ANSI getenv would turn a folder name outside the code page into question marks.
std::optional<std::string> program_data_env() {
#ifdef _WIN32
  const wchar_t* w = ::_wgetenv(L"ProgramData");
  if (!w) return std::nullopt;
  if (!*w) return std::string();
  int len = static_cast<int>(std::wcslen(w));
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, len, out.data(), n, nullptr, nullptr);
  return out;
#else
  const char* v = std::getenv("ProgramData");
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
#endif
}
}  // namespace

std::filesystem::path program_data_dir() {
  if (auto v = program_data_env()) return vellora::path_from_utf8(*v);
  return fallback_program_data();
}

std::filesystem::path data_root() { return join_path(program_data_dir(), "Vellora"); }

std::filesystem::path log_dir() { return join_path(data_root(), "logs"); }

}  // namespace vellora_launcher
