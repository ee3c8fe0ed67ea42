// UTF-16 <-> UTF-8 for the Win32 implementations.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace vellora_launcher::platform::win32 {

// Invalid units become U+FFFD.
inline std::string to_utf8(std::wstring_view w) {
  if (w.empty()) return {};
  // The first call measures and the second fills. The length is explicit, so no terminator is
  // counted and embedded NULs survive. One UTF-16 unit can need several bytes: "é" gives n = 2.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Nothing when `w` is not valid UTF-16.
inline std::optional<std::string> to_utf8_strict(std::wstring_view w) {
  // Must come before the conversion, which fails on length 0 and would make empty text look
  // invalid.
  if (w.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  // Text that is not empty never converts to zero bytes, so 0 means failure, as for a lone
  // surrogate such as 0xD800.
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// Invalid UTF-8 becomes U+FFFD instead of failing, so such input does not convert back to the same
// bytes.
inline std::wstring to_wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

}  // namespace vellora_launcher::platform::win32
