// Outside text from the system's process list and registry. The first input byte picks:
// - even: the rest is one line of `tasklist /FO CSV /NH` output;
// - odd: the rest is the data of a registry value, decoded as a string, an expandable string
//   or a multi-string (by the first byte's next bits).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "winutils/processes.hpp"

using namespace vellora_launcher;

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; k++) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string csv_quoted(const std::string& field) {
  std::string out = "\"";
  for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    auto fields = winutils::split_csv_line(in);
    if (fields.empty()) std::abort();
    // The fields, written again the way tasklist quotes them, read back the same.
    std::string line;
    for (std::size_t i = 0; i < fields.size(); i++) line += (i ? "," : "") + csv_quoted(fields[i]);
    if (winutils::split_csv_line(line) != fields) std::abort();
    if (auto entry = winutils::parse_tasklist_line(in, winutils::kBrackwoldPrefix)) {
      // Only a named Brackwold process is ever chosen for ending, under the id its line gives.
      if (!entry->name.starts_with(winutils::kBrackwoldPrefix)) std::abort();
      std::string pid = fields[1][0] == '+' ? fields[1].substr(1) : fields[1];
      if (std::to_string(entry->pid) != pid.substr(pid.find_first_not_of('0') == std::string::npos
                                                       ? pid.size() - 1
                                                       : pid.find_first_not_of('0')))
        std::abort();
    }
    return 0;
  }
  const auto type = static_cast<platform::RegistryTextType>((data[0] >> 1) % 3);
  std::string text = platform::decode_registry_text(type, in);
  if (!valid_utf8(text)) std::abort();
  return 0;
}
