#include "manifest/access_control.hpp"

namespace vellora_launcher::manifest {

AccessControl build_access_control() { return {}; }

}  // namespace vellora_launcher::manifest
