// Text helpers shared by the migration modules: the folder move's own.
#pragma once

#include "fsutils/text.hpp"

namespace vellora_launcher::migration {

using fsutils::lossy_utf8;
using fsutils::path_text;
using fsutils::quoted_path;

}  // namespace vellora_launcher::migration
