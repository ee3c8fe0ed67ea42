#include "shell/gtk/asset_scheme.hpp"

#include "shell/application.hpp"

namespace vellora_launcher::shell {

// Until the asset table carries pages, the windows keep a blank document.
void register_asset_scheme(Application&, void*) {}

}  // namespace vellora_launcher::shell
