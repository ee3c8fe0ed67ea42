// Small text helpers shared by the modules.
#pragma once

#include <string_view>
#include <vector>

namespace vellora {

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
