// Finding the installed applications from the disk alone: <root>/<App>/<X.Y.Z>/<App>.exe (or
// Brackwold<App>.exe for what the earlier launcher installed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/config.hpp"
#include "common/result.hpp"

namespace vellora_launcher::cmd {

// Dot-separated unsigned 32-bit numbers, each an optional "+" and one or more digits; nothing
// when any part breaks that.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text);

// The highest X.Y.Z version of each application found in `root`, in listing order. Never fails
// in practice; an unreadable root gives an empty list.
vellora::Result<std::vector<App>> get_latest_installed_apps(const std::filesystem::path& root);

}  // namespace vellora_launcher::cmd
