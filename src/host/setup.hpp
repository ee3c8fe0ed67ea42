// The set-up hook: the start-up banner and the nine window-event listeners.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "host/git_version.hpp"
#include "shell/app_handle.hpp"
#include "shell/application.hpp"

namespace vellora_launcher {

inline constexpr bool kReleaseMode = true;

// The local time as "[%Y-%m-%d %H:%M:%S%.3f]" (milliseconds truncated).
std::string banner_timestamp();

// The banner's lines, in order. The time stamp is taken when the third line is made.
std::vector<std::string> banner_lines(const std::optional<std::string>& product_name,
                                      const std::optional<std::string>& version, const std::string& exe_path_line);

// "Current exe path: " + the executable's path, or + "Error: " + the reason.
std::string exe_path_line();

// Looks the three windows up, hides them, registers the nine listeners and shows the splash window.
vellora::Result<void> setup_event_listeners(shell::AppHandle& app);

// The hook itself: second manifest build, banner, listeners.
vellora::Result<void> setup_app(shell::Application& app);

}  // namespace vellora_launcher
