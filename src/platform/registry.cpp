/*
 * Turns raw registry bytes into UTF-8 text, keeps uninstall registrations in memory, and hands out
 * the one registry callers share. The decoder works on its arguments alone and needs no lock. The
 * in-memory methods take mu_ before they reach a root, and the private lookup relies on its caller
 * holding it. The shared registry has a mutex of its own and is made when first asked for.
 */
#include "platform/registry.hpp"

#include <algorithm>

namespace vellora_launcher::platform {

namespace {

// Writes one to four bytes and checks nothing, so surrogate halves must be replaced before the
// call. U+20AC gives E2 82 AC.
void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf16_to_utf8(std::u16string_view w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); i++) {
    char32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i keeps the
      // second half from being read again as a lone one.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone half of a surrogate pair
    }
    put_utf8(out, c);
  }
  return out;
}

}  // namespace

std::string decode_registry_text(RegistryTextType type, std::string_view raw) {
  // Rounding down keeps raw[2 * i + 1] in range. The casts below stop a byte of 0x80 or more from
  // sign-extending over its neighbour.
  std::u16string units(raw.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); i++)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                     (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
  std::u16string_view w(units);
  if (type != RegistryTextType::MultiString) {
    while (!w.empty() && w.back() == u'\0') w.remove_suffix(1);
    // A NUL inside the string stays in the text.
    return utf16_to_utf8(w);
  }
  std::string joined;
  bool first = true;
  while (!w.empty()) {
    auto nul = w.find(u'\0');
    // Without a NUL left, nul is npos and this takes the whole rest, so an unterminated last
    // string still counts.
    std::u16string_view part = w.substr(0, nul);
    if (part.empty()) break;  // the empty string that ends the list
    if (!first) joined.push_back('\n');
    joined += utf16_to_utf8(part);
    first = false;
    if (nul == std::u16string_view::npos) break;
    w.remove_prefix(nul + 1);
  }
  return joined;
}

// Names match exactly, case included. The pointer leads into the vector and may dangle once a key
// is added or removed.
InMemoryUninstallRegistry::Key* InMemoryUninstallRegistry::find(RegistryRoot r, std::string_view name) {
  auto& keys = root_of(r).keys;
  auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
  return it == keys.end() ? nullptr : &*it;
}

void InMemoryUninstallRegistry::add_key(RegistryRoot root, std::string name) {
  std::lock_guard lock(mu_);
  if (!find(root, name)) root_of(root).keys.push_back(Key{std::move(name), {}});
}

void InMemoryUninstallRegistry::set_value(RegistryRoot root, const std::string& name,
                                          std::string value_name, Value v) {
  std::lock_guard lock(mu_);
  Key* k = find(root, name);
  if (!k) {
    root_of(root).keys.push_back(Key{name, {}});
    // Taken anew from the back, as k is null here.
    k = &root_of(root).keys.back();
  }
  k->values[std::move(value_name)] = std::move(v);
}

void InMemoryUninstallRegistry::remove_key(RegistryRoot root, const std::string& name) {
  std::lock_guard lock(mu_);
  auto& keys = root_of(root).keys;
  keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; }),
             keys.end());
}

void InMemoryUninstallRegistry::set_root_unreadable(RegistryRoot root, bool unreadable) {
  std::lock_guard lock(mu_);
  // The keys stay stored and can still be changed; they show again once the flag is cleared.
  root_of(root).unreadable = unreadable;
}

std::vector<std::string> InMemoryUninstallRegistry::subkeys(RegistryRoot root) {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  if (root_of(root).unreadable) return out;
  for (const auto& k : root_of(root).keys) out.push_back(k.name);
  return out;
}

bool InMemoryUninstallRegistry::can_open(RegistryRoot root, std::string_view name) {
  std::lock_guard lock(mu_);
  return !root_of(root).unreadable && find(root, name) != nullptr;
}

std::optional<std::string> InMemoryUninstallRegistry::read_text(RegistryRoot root, std::string_view name,
                                                                std::string_view value) {
  std::lock_guard lock(mu_);
  if (root_of(root).unreadable) return std::nullopt;
  Key* k = find(root, name);
  if (!k) return std::nullopt;
  auto it = k->values.find(std::string(value));
  if (it == k->values.end()) return std::nullopt;
  const Value& v = it->second;
  switch (v.kind) {
    case Kind::String:
    case Kind::ExpandString:
      // A value without strings reads as empty text, not as absent.
      return v.strings.empty() ? std::string() : v.strings.front();
    case Kind::MultiString: {
      std::string joined;
      for (std::size_t i = 0; i < v.strings.size(); i++) {
        // Empty strings are kept here: "a", "", "b" gives "a\n\nb", where decode_registry_text
        // would stop after "a".
        if (i) joined.push_back('\n');
        joined += v.strings[i];
      }
      return joined;
    }
    case Kind::DWord:
    case Kind::Binary:
      break;
  }
  return std::nullopt;
}

namespace {
std::mutex g_registry_mu;
std::shared_ptr<UninstallRegistry>& installed_registry() {
  static std::shared_ptr<UninstallRegistry> r;
  return r;
}
}  // namespace

std::shared_ptr<UninstallRegistry> uninstall_registry() {
  std::lock_guard lock(g_registry_mu);
  auto& r = installed_registry();
  // A null installed earlier leads here too, so the next caller gets a newly made system registry.
  if (!r) r = make_system_uninstall_registry();
  return r;
}

void set_uninstall_registry(std::shared_ptr<UninstallRegistry> r) {
  std::lock_guard lock(g_registry_mu);
  installed_registry() = std::move(r);
}

}  // namespace vellora_launcher::platform
