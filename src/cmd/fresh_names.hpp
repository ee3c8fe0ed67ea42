// The entries the launcher makes for itself in the data root while it works (the temporary file
// of config.json, an installation's download, staging folder and parked folders). On Windows
// every account of the machine may create entries there, so whatever name it could foresee it
// could have taken beforehand: with a file of its own access, which a write into it would keep, or
// a link to somewhere else. Each such entry is therefore made new (never opened or reused) under
// a name with a number from the system's random source, and made again under another number when
// something is at the name already.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace vellora_launcher::cmd {

// How many names are tried before the entry is given up with the last "exists" failure.
constexpr int kFreshNameTries = 32;

// A number for a name, from the system's random source; nothing (errno set) when it fails.
std::optional<std::uint64_t> unforeseeable_number();

// Makes an entry with `make` (true, or false with errno set) at `name_for(n)` for an unforeseeable
// n, and again with another n while `make` fails with EEXIST. 0 with `made` set to the path of the
// entry it made, or the errno value of the last failure.
int make_under_fresh_name(const std::function<std::filesystem::path(std::uint64_t)>& name_for,
                          const std::function<bool(const std::filesystem::path&)>& make, std::filesystem::path& made);

namespace fresh_name_hooks {
// For the tests: called with each name just before the entry is made there, so a test can put
// something at it first, as an account that had foreseen the name would have done.
extern std::function<void(const std::filesystem::path&)> before_make;
}  // namespace fresh_name_hooks

}  // namespace vellora_launcher::cmd
