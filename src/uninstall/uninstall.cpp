/*
 * Runs the uninstaller of each registration that carries one display name. The key names are
 * gathered from both registry roots first; then each name is turned into a command and handed to
 * the shell, one after the other. A key travels between these steps as a bare name, so
 * uninstall_command has to look up its root again. A failing entry is recorded and the loop goes
 * on with the next.
 */
#include "uninstall/uninstall.hpp"

#include <algorithm>

#include "logging/log_output.hpp"
#include "platform/processes.hpp"

namespace vellora_launcher::uninstall {

namespace {
constexpr std::string_view kTarget = "vellora_launcher::uninstall";
using platform::RegistryRoot;

// A product code, such as {6F1D…-…}: letters, digits and the punctuation of a GUID. Anything
// else could change what the interpreter runs.
bool is_product_code(const std::string& key) {
  // all_of is true for an empty range, so an empty name has to be refused first.
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' || c == '}' ||
           c == '-' || c == '_' || c == '.';
  });
}
}  // namespace

void collect_uninstall_keys(RegistryRoot root, std::vector<std::string>& keys) {
  auto reg = platform::uninstall_registry();
  for (const auto& name : reg->subkeys(root)) {
    auto display = reg->read_text(root, name, "DisplayName");
    if (!display || *display != kDisplayName) continue;
    // A name present under both roots is kept once, so its uninstaller runs only once.
    if (std::find(keys.begin(), keys.end(), name) == keys.end()) keys.push_back(name);
  }
}

std::vector<std::string> find_uninstall_guids() {
  std::vector<std::string> keys;
  collect_uninstall_keys(RegistryRoot::LocalMachine, keys);
  collect_uninstall_keys(RegistryRoot::CurrentUser, keys);
  return keys;
}

bool has_uninstall_entries() { return !find_uninstall_guids().empty(); }

std::optional<std::string> uninstall_command(const std::string& key) {
  auto reg = platform::uninstall_registry();
  std::optional<RegistryRoot> root;
  // The root is settled here for good: a key that opens under LocalMachine but has no command text
  // there goes on to the msiexec form, without a look under CurrentUser.
  if (reg->can_open(RegistryRoot::LocalMachine, key)) root = RegistryRoot::LocalMachine;
  else if (reg->can_open(RegistryRoot::CurrentUser, key)) root = RegistryRoot::CurrentUser;
  if (root) {
    // An empty value would run nothing and be logged as a success: it counts as absent.
    for (const char* value : {"QuietUninstallString", "UninstallString"}) {
      auto cmd = reg->read_text(*root, key, value);
      if (cmd && !cmd->empty()) return cmd;
    }
  }
  if (!is_product_code(key)) return std::nullopt;
  return "msiexec /x " + key + " /qn /norestart";
}

UninstallOutcome uninstall_by_guids() {
  UninstallOutcome outcome;
  const auto fail = [&](std::string text) {
    // Logged before the move below, which leaves text with unspecified content.
    logging::error(kTarget, text);
    outcome.failures.push_back(std::move(text));
  };
  for (const auto& key : find_uninstall_guids()) {
    auto command = uninstall_command(key);
    if (!command) {
      fail("Failed to execute uninstall: no uninstall command, and the key name is no product code: " + key);
      continue;
    }
    logging::info(kTarget, "Attempting to uninstall GUID: " + key + " with command: " + *command);
    auto r = platform::run_shell_command(*command);
    if (!r.ok()) fail("Failed to execute uninstall: " + r.error());
    else if (r.value() == 0) logging::info(kTarget, "Uninstall succeeded for GUID: " + key);
    else fail("Failed uninstall for GUID: " + key);
  }
  return outcome;
}

}  // namespace vellora_launcher::uninstall
