// Brackwold's registrations in the list of installed programs, and running their uninstallers.
// A registration is a subkey of the uninstall key whose DisplayName reads exactly "Brackwold".
#pragma once

#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace vellora_launcher::uninstall {

inline constexpr std::string_view kDisplayName = "Brackwold";

// Adds to `keys` the name of every Brackwold registration under `root` not already in it.
// Failures are silent: what cannot be read is left out.
void collect_uninstall_keys(platform::RegistryRoot root, std::vector<std::string>& keys);
// Brackwold's registrations under HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER, each name once.
std::vector<std::string> find_uninstall_guids();
bool has_uninstall_entries();

// The command that uninstalls registration `key`: its QuietUninstallString, else its
// UninstallString (an empty value counts as absent), else "msiexec /x <key> /qn /norestart".
// Read under HKEY_LOCAL_MACHINE when the registration opens there, else under HKEY_CURRENT_USER.
// Nothing when only the msiexec form is left and the key name is no product code, since the name
// would then become part of the command.
std::optional<std::string> uninstall_command(const std::string& key);

struct UninstallOutcome {
  std::vector<std::string> failures;  // the text of each ERROR line, in order
  bool ok() const { return failures.empty(); }
};

// Runs the uninstaller of every registration, one after the other, waiting for each. Outcomes go
// to the log; the failures are also returned.
UninstallOutcome uninstall_by_guids();

}  // namespace vellora_launcher::uninstall
