// Small text helpers shared by the modules.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace vellora {

// The length in bytes of the control character that starts at text[i] in UTF-8: 1 for a C0
// character (NUL to U+001F) or DEL, 2 for a C1 character (U+0080 to U+009F), 0 when text[i]
// starts none.
inline size_t control_character_length(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(text[i + 1]) <= 0x9F)
    return 2;
  return 0;
}

// Splits at every `sep`; "a..b" gives "a", "", "b" and "" gives one empty piece.
inline std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace vellora
