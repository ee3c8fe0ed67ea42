// Registry values as the registry hands them over: UTF-16 bytes whose terminators, length and
// pairs of surrogates nobody checked.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry.hpp"

using vellora_launcher::platform::decode_registry_text;
using vellora_launcher::platform::RegistryTextType;
using namespace std::string_literals;

namespace {

// UTF-16LE bytes of the given units.
std::string le(std::u16string units) {
  std::string out;
  // Units are split one by one without pairing surrogates, so a lone one reaches the decoder
  // intact: 0xD83D becomes the bytes 3D D8.
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

}  // namespace

TEST(RegistryText, Table) {
  using T = RegistryTextType;
  struct Case {
    const char* what;
    T type;
    std::string raw;
    // Expected UTF-8: an unpaired surrogate turns into U+FFFD (EF BF BD), and the parts of a
    // multi-string are joined by a newline with none at the end.
    std::string text;
  };
  // The s suffix keeps embedded NULs; without it a literal would end at its first NUL and
  // "one\0two" would arrive as "one". The odd-byte row holds five bytes, 61 00 62 00 41, and the
  // unpaired 41 must be dropped.
  const std::vector<Case> cases = {
      {"string with its NUL", T::String, le(u"C:\\Brackwold\\uninstall.exe\0"s), "C:\\Brackwold\\uninstall.exe"},
      {"string without a NUL", T::String, le(u"Brackwold"), "Brackwold"},
      {"several trailing NULs", T::ExpandString, le(u"%ProgramFiles%\0\0\0"s), "%ProgramFiles%"},
      {"odd last byte", T::String, le(u"ab") + "\x41", "ab"},
      {"empty", T::String, "", ""},
      {"accents and a pair of surrogates", T::String, le(u"Caf\u00e9 \U0001F600"), "Caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"lone high surrogate at the end", T::String, le(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD"},
      {"lone low surrogate", T::String, le(std::u16string{u'a', char16_t(0xDE00), u'b'}), "a\xEF\xBF\xBD" "b"},
      {"multi-string", T::MultiString, le(u"one\0two\0\0"s), "one\ntwo"},
      {"multi-string without its end", T::MultiString, le(u"one\0two"s), "one\ntwo"},
      {"multi-string ends at the first empty string", T::MultiString, le(u"a\0\0b\0\0"s), "a"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(decode_registry_text(c.type, c.raw), c.text) << c.what;
}
