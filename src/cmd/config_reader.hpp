// The strict reader of config.json. Its refusals read exactly like the errors the launcher has
// always shown, e.g. "missing field `credentials` at line 3 column 1".
#pragma once

#include <string_view>

#include "cmd/config.hpp"
#include "common/result.hpp"

namespace vellora_launcher::cmd {

// Parses the whole text; the error text ends with " at line L column C".
vellora::Result<Configuration> parse_configuration(std::string_view text);

}  // namespace vellora_launcher::cmd
