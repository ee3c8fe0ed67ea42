// Window control for the pages ("plugin:window|...") and what the shell adds to every window for
// it: the drag-region script, the resize event "vellora://resize" and, for undecorated resizable
// windows, resizing from the window's edges.
#pragma once

#include <string_view>

#include "shell/service.hpp"

namespace vellora_launcher::shell {
class Application;
class Window;
}  // namespace vellora_launcher::shell

namespace vellora_launcher::shell::services {

inline constexpr std::string_view kResizeEvent = "vellora://resize";
// Pixels along each edge of an undecorated resizable window that start a resize.
inline constexpr int kResizeBorder = 5;

// minimize, toggle_maximize, close, is_maximized, start_dragging, internal_toggle_maximize; each
// takes {label} (the page's own window when absent). Other window commands are not supported.
ServiceHandler make_window_service();

// The window hook: drag-region script, resize event, edge resizing. Main thread.
void attach_window_behaviour(Application& app, Window& window);

// The script injected into every page: a main-button press on an element that itself carries
// data-vellora-drag-region calls start_dragging, a double press internal_toggle_maximize.
std::string drag_region_script(std::string_view window_label);

}  // namespace vellora_launcher::shell::services
