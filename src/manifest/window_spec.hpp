/*
 * Plain data for one window definition, compared member by member through the defaulted equality.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellora_launcher::manifest {

struct Rgba {
  // The channels have no initialisers: write Rgba{} or give all four values.
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// One window definition of the manifest.
struct WindowSpec {
  std::string label;
  std::string page;  // a path inside the embedded assets, e.g. "splash.html"
  std::string title;
  // Sizes are 0 until set, while the minimums are optional, so "no minimum" stays distinct from a
  // minimum of 0.
  double width = 0, height = 0;
  std::optional<double> min_width, min_height;
  bool centred = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool visible = true;
  bool decorations = true;
  std::optional<Rgba> background_colour;
  bool create_at_start = true;
  bool focus = true;
  bool focusable = true;
  bool shadow = true;
  bool drag_and_drop = true;
  bool link_preview = true;
  bool operator==(const WindowSpec&) const = default;
};

}  // namespace vellora_launcher::manifest
