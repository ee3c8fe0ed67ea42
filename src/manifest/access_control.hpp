// Which window may call which platform command, and the scopes of those commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellora_launcher::manifest {

// One grant of a platform command.
struct CommandGrant {
  std::optional<std::uint64_t> scope_id;  // the scope record the service applies, if any
  std::vector<std::string> windows;       // window-label patterns
  std::vector<std::string> webviews;      // web-view-label patterns
  bool local = true;                      // local pages only (else remote, matching remote_url)
  std::string remote_url;
  bool operator==(const CommandGrant&) const = default;
};

struct AccessControl {};

AccessControl build_access_control();

}  // namespace vellora_launcher::manifest
