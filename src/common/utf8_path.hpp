// Paths to and from the UTF-8 text the launcher keeps everywhere (config.json, log lines, replies
// to the pages). std::filesystem::path's std::string constructor and string() use the system's
// narrow encoding: on Linux that is UTF-8 already, on Windows it is the ANSI code page, which
// turns C:\Dätä into C:\DÃ¤tÃ¤ and loses every character outside the code page. These go through
// UTF-8 on Windows and change nothing on Linux.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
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

// The path as UTF-8 text without throwing: nothing where it cannot be converted (on Windows, a
// name with an unpaired UTF-16 surrogate). Linux paths are bytes and come back as they are,
// UTF-8 or not.
inline std::optional<std::string> path_to_utf8_checked(const std::filesystem::path& p) {
#ifdef _WIN32
  try {
    return path_to_utf8(p);
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  return p.string();
#endif
}

}  // namespace vellora
