#include "platform/registry.hpp"

#include <algorithm>

namespace vellora_launcher::platform {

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
      return v.strings.empty() ? std::string() : v.strings.front();
    case Kind::MultiString: {
      std::string joined;
      for (std::size_t i = 0; i < v.strings.size(); i++) {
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
  if (!r) r = make_system_uninstall_registry();
  return r;
}

void set_uninstall_registry(std::shared_ptr<UninstallRegistry> r) {
  std::lock_guard lock(g_registry_mu);
  installed_registry() = std::move(r);
}

}  // namespace vellora_launcher::platform
