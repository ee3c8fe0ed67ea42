// The Windows list of installed programs: the subkeys of
// SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER, read in the running program's own (64-bit) view, for reading only.
//
// On Windows the real registry stands behind it. Linux has no such list: the system registry there
// has no entries. Tests install an in-memory registry.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora_launcher::platform {

enum class RegistryRoot { LocalMachine, CurrentUser };

inline constexpr std::string_view kUninstallKeyPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class UninstallRegistry {
 public:
  virtual ~UninstallRegistry() = default;
  // Names of the subkeys of the uninstall key under `root`, in enumeration order. A name that
  // cannot be read is left out; a root whose uninstall key cannot be opened gives none.
  virtual std::vector<std::string> subkeys(RegistryRoot root) = 0;
  // Whether the registration `name` (a subkey of the uninstall key) opens for reading.
  virtual bool can_open(RegistryRoot root, std::string_view name) = 0;
  // The value `value` of registration `name` as text: a string or an expandable string (as
  // stored, not expanded), or a multi-string with its strings joined by line feeds. Absent when
  // the registration does not open, the value is missing or of another type.
  virtual std::optional<std::string> read_text(RegistryRoot root, std::string_view name,
                                               std::string_view value) = 0;
};

// No entries at all: what Linux has.
class EmptyUninstallRegistry final : public UninstallRegistry {
 public:
  std::vector<std::string> subkeys(RegistryRoot) override { return {}; }
  bool can_open(RegistryRoot, std::string_view) override { return false; }
  std::optional<std::string> read_text(RegistryRoot, std::string_view, std::string_view) override {
    return std::nullopt;
  }
};

// Registrations held in memory, with the value types the real registry has. Thread-safe.
class InMemoryUninstallRegistry final : public UninstallRegistry {
 public:
  enum class Kind { String, ExpandString, MultiString, DWord, Binary };
  struct Value {
    Kind kind = Kind::String;
    std::vector<std::string> strings;  // one for String/ExpandString, any number for MultiString
  };
  static Value text(std::string s) { return {Kind::String, {std::move(s)}}; }
  static Value expandable(std::string s) { return {Kind::ExpandString, {std::move(s)}}; }
  static Value multi(std::vector<std::string> parts) { return {Kind::MultiString, std::move(parts)}; }
  static Value dword() { return {Kind::DWord, {}}; }

  // Creates the registration when missing.
  void add_key(RegistryRoot root, std::string name);
  void set_value(RegistryRoot root, const std::string& name, std::string value_name, Value v);
  void remove_key(RegistryRoot root, const std::string& name);
  // A root whose uninstall key cannot be opened (access refused).
  void set_root_unreadable(RegistryRoot root, bool unreadable);

  std::vector<std::string> subkeys(RegistryRoot root) override;
  bool can_open(RegistryRoot root, std::string_view name) override;
  std::optional<std::string> read_text(RegistryRoot root, std::string_view name,
                                       std::string_view value) override;

 private:
  struct Key {
    std::string name;
    std::map<std::string, Value> values;
  };
  struct Root {
    bool unreadable = false;
    std::vector<Key> keys;  // in insertion order, like an enumeration
  };
  Root& root_of(RegistryRoot r) { return r == RegistryRoot::LocalMachine ? hklm_ : hkcu_; }
  Key* find(RegistryRoot r, std::string_view name);

  std::mutex mu_;
  Root hklm_, hkcu_;
};

// The value types of the registry that hold text, as read_text takes them.
enum class RegistryTextType { String, ExpandString, MultiString };

// The text of a value from the bytes the registry gives for it: UTF-16 little-endian, the
// terminating NULs present or not (the registry does not enforce them), an odd last byte ignored,
// and units that are not valid UTF-16 read as U+FFFD. A string loses its trailing NULs; a
// multi-string gives its strings up to the first empty one, joined by line feeds.
std::string decode_registry_text(RegistryTextType type, std::string_view raw);

// The registry of this system: the Windows registry, or the empty one on Linux.
std::shared_ptr<UninstallRegistry> make_system_uninstall_registry();

// The registry the launcher reads; the system's until another one is installed.
std::shared_ptr<UninstallRegistry> uninstall_registry();
// Installs `r` (nullptr: back to the system's). Used by tests.
void set_uninstall_registry(std::shared_ptr<UninstallRegistry> r);

}  // namespace vellora_launcher::platform
