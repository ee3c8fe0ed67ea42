#include "manifest/assets.hpp"

namespace vellora_launcher::manifest {

const AssetProvider* embedded_assets() {
  static const AssetProvider provider;
  return &provider;
}

std::optional<Icon> default_window_icon() { return std::nullopt; }

}  // namespace vellora_launcher::manifest
