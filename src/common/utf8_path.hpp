// Paths to and from the UTF-8 text the launcher keeps everywhere (config.json, log lines, replies
// to the pages). std::filesystem::path's std::string constructor and string() use the system's
// narrow encoding: on Linux that is UTF-8 already, on Windows it is the ANSI code page, which
// turns C:\Dätä into C:\DÃ¤tÃ¤ and loses every character outside the code page. These go through
// UTF-8 on Windows and change nothing on Linux.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellora {

inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

inline std::string path_to_utf8(const std::filesystem::path& p) {
#ifdef _WIN32
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
#else
  return p.string();
#endif
}

}  // namespace vellora
