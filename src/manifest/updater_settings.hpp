// The self-updater's deployment settings and its update address.
#pragma once

#include <string>
#include <string_view>

namespace vellora_launcher::manifest {

// The update feed's address template, with its placeholders, as configured for this build.
std::string_view update_endpoint();
// The base64 text of the minisign public key that every update package must be signed with.
std::string_view update_public_key();

// The address of one update check: in `endpoint`, the percent-encoded placeholders
// "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D" are replaced first, then
// the plain "{{current_version}}", "{{target}}", "{{arch}}", each everywhere it stands.
std::string fill_update_endpoint(std::string_view endpoint, std::string_view current_version,
                                 std::string_view target, std::string_view arch);

}  // namespace vellora_launcher::manifest
