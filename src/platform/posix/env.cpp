/*
 * Reads variables as copies, so later environment changes cannot reach a returned value; unset and
 * invalid UTF-8 look alike to the caller.
 */
#include <cstdlib>

#include "paths/paths.hpp"
#include "platform/env.hpp"

namespace vellora_launcher::platform {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::filesystem::path default_program_files() { return std::filesystem::path("/opt"); }

}  // namespace vellora_launcher::platform
