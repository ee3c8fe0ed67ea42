// The uninstall list of the Windows registry, read in this 64-bit program's own view.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "platform/win32/text.hpp"

namespace vellora_launcher::platform {

namespace {

HKEY root_handle(RegistryRoot r) { return r == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

struct Key {
  HKEY h = nullptr;
  // Closes the key on every return path. A copy would close the same handle twice, so pass it by
  // reference.
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
};

// An empty subpath opens the uninstall list itself. Pass an empty Key: the handle is overwritten
// without closing an earlier one.
bool open(RegistryRoot root, std::string_view subpath, Key& out) {
  std::wstring path = win32::to_wide(kUninstallKeyPath);
  if (!subpath.empty()) path += L"\\" + win32::to_wide(subpath);
  return ::RegOpenKeyExW(root_handle(root), path.c_str(), 0, KEY_READ, &out.h) == ERROR_SUCCESS;
}

// Holds no state: each call opens its key afresh, so a name from subkeys may be gone by the time
// read_text asks for it. An empty list can also mean that the uninstall key did not open.
class Win32UninstallRegistry final : public UninstallRegistry {
 public:
  std::vector<std::string> subkeys(RegistryRoot root) override {
    std::vector<std::string> out;
    Key k;
    if (!open(root, {}, k)) return out;
    for (DWORD index = 0;; index++) {
      wchar_t name[2048];
      // Reset for each name, since the call replaces the capacity with the name's length, NUL not
      // counted.
      DWORD len = 2048;
      LONG rc = ::RegEnumKeyExW(k.h, index, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      // A name that is not valid UTF-16 is left out: with U+FFFD put in, it would no longer lead
      // can_open or read_text back to its key.
      if (auto utf8 = win32::to_utf8_strict(std::wstring_view(name, len))) out.push_back(std::move(*utf8));
    }
    return out;
  }

  bool can_open(RegistryRoot root, std::string_view name) override {
    Key k;
    return open(root, name, k);
  }

  std::optional<std::string> read_text(RegistryRoot root, std::string_view name, std::string_view value) override {
    Key k;
    if (!open(root, name, k)) return std::nullopt;
    std::wstring wvalue = win32::to_wide(value);
    DWORD type = 0, bytes = 0;
    // With no buffer this reports only type and size, so values that are not text are turned away
    // before anything is read.
    if (::RegQueryValueExW(k.h, wvalue.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    // Room for two more NULs than the value said, in case it grew between the two queries.
    std::string data(bytes + 2 * sizeof(wchar_t), '\0');
    // Capacity going in, bytes stored coming out: "abc" with its NUL gives 8 in bytes, 12 here,
    // then 8 again after the read.
    DWORD got = static_cast<DWORD>(data.size());
    if (::RegQueryValueExW(k.h, wvalue.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got) !=
        ERROR_SUCCESS)
      return std::nullopt;
    const RegistryTextType t = type == REG_MULTI_SZ    ? RegistryTextType::MultiString
                               : type == REG_EXPAND_SZ ? RegistryTextType::ExpandString
                                                       : RegistryTextType::String;
    // Only the bytes actually read are passed on, without the spare NULs; a stored terminator is
    // still among them.
    return decode_registry_text(t, std::string_view(data.data(), std::min<std::size_t>(got, data.size())));
  }
};

}  // namespace

std::shared_ptr<UninstallRegistry> make_system_uninstall_registry() {
  return std::make_shared<Win32UninstallRegistry>();
}

}  // namespace vellora_launcher::platform
