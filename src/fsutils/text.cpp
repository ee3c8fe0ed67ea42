/*
 * Turns arbitrary bytes and paths into valid UTF-8 text. Both path helpers go through the one
 * decoder, so an undecodable file name still yields printable text.
 */
#include "fsutils/text.hpp"

#include <cstdint>

namespace vellora_launcher::fsutils {

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto cont = [&](std::size_t k) {
    return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) len = 1, cp = c;
    else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    bool valid = len > 0;
    for (std::size_t k = 1; valid && k < len; k++) {
      if (!cont(i + k)) valid = false;
      else cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // The bit patterns alone also admit overlong forms, surrogates and values past U+10FFFF. C0
    // AF, for example, decodes to 0x2F, below the two-byte minimum of 0x80, and is rejected here.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                  (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
      valid = false;
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only the lead byte is consumed, so valid text right after a broken sequence survives: C3
      // 41 gives U+FFFD and "A", while the cut-off E2 82 gives two U+FFFD.
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  auto u8 = p.u8string();
  return lossy_utf8(std::string(u8.begin(), u8.end()));
#else
  return lossy_utf8(p.native());
#endif
}

std::string quoted_path(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : path_text(p)) {
    if (c == '\\') out += "\\\\";
    else out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace vellora_launcher::fsutils
