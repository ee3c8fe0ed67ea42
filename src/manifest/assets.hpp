// The embedded web assets of the pages and the window icon decoded from the favicon.
#pragma once

#include <cstdint>
#include <optional>

namespace vellora_launcher::manifest {

struct AssetProvider {};

// A decoded picture held in the executable's constant data (never copied, never freed).
struct Icon {
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0, height = 0;
};

const AssetProvider* embedded_assets();

// The one image of "/favicon.ico", decoded; nullopt while the build carries no favicon.
std::optional<Icon> default_window_icon();

}  // namespace vellora_launcher::manifest
