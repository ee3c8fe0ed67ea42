/*
 * Draws a random number, builds a path from it and tries to make the entry there, drawing again
 * only while the name is taken.
 */
#include "cmd/fresh_names.hpp"

#include <cerrno>

#include "platform/new_entries.hpp"

namespace vellora_launcher::cmd {

namespace fresh_name_hooks {
std::function<void(const std::filesystem::path&)> before_make;
}

std::optional<std::uint64_t> unforeseeable_number() {
  std::uint64_t n = 0;
  if (!platform::random_bytes(&n, sizeof n)) return std::nullopt;
  return n;
}

int make_under_fresh_name(const std::function<std::filesystem::path(std::uint64_t)>& name_for,
                          const std::function<bool(const std::filesystem::path&)>& make, std::filesystem::path& made) {
  // Starts as EEXIST so that the loop condition lets the first try run.
  int errnum = EEXIST;
  for (int tries = 0; tries < kFreshNameTries && errnum == EEXIST; tries++) {
    const auto n = unforeseeable_number();
    if (!n) return errno ? errno : EIO;
    const std::filesystem::path p = name_for(*n);
    if (fresh_name_hooks::before_make) fresh_name_hooks::before_make(p);
    // Otherwise an EEXIST left from the previous try could pass for this one's failure.
    errno = 0;
    if (make(p)) {
      made = p;
      return 0;
    }
    // A failure that sets no errno becomes EIO: 0 would tell the caller that `made` is set.
    errnum = errno ? errno : EIO;
  }
  return errnum;
}

}  // namespace vellora_launcher::cmd
