// The pages' settings of this build (cloud keys and the like), fixed when the build is configured.
#pragma once

#include <nlohmann/json.hpp>

namespace vellora_launcher::manifest {

/** The settings object; an empty object if the compiled-in text could not be read. */
const nlohmann::ordered_json& page_settings();

}  // namespace vellora_launcher::manifest
