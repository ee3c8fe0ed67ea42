// The host's side of the start-up handshake: the ready flags, the duplicate-event filter, the nine
// window-event listeners and the routing through the splash, migration and main windows.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace vellora_launcher {

inline constexpr std::string_view kSplashLabel = "splash_window";
inline constexpr std::string_view kMigrationLabel = "migration_window";
inline constexpr std::string_view kMainLabel = "main";

struct WindowReady {
  bool splash = false;
  bool migration = false;
  bool main = false;
};

// WindowReady behind its mutex: the managed state that start-up registers.
struct SharedWindowReady {
  std::mutex mutex;
  WindowReady ready;
};

enum class ReadyFlag { Splash, Migration, Main };

// One window group's set of handled event names.
struct HandledEvents {
  std::mutex mutex;
  std::set<std::string> names;
};
using HandledEventsRef = std::shared_ptr<HandledEvents>;

// The duplicate-event filter: true the first time `name` comes through (it is recorded), false and
// a warning for every later delivery.
bool first_delivery(HandledEvents& set, std::string_view name);

// Sets one flag; the delivery that completes all three logs and emits app-windows-ready, both
// under the lock.
void ready_check(shell::AppHandle& app, ReadyFlag flag);
vellora::Result<void> emit_app_windows_ready(shell::AppHandle& app);

// The listener bodies. Each begins with the filter under its own event name.
void on_splash_ready(shell::AppHandle& app, HandledEvents& set);
void on_migration_ready(shell::AppHandle& app, HandledEvents& set);
void on_main_ready(shell::AppHandle& app, HandledEvents& set);
void on_app_windows_ready(shell::AppHandle& app, HandledEvents& set);
void on_splash_start(HandledEvents& set);
void on_main_start(HandledEvents& set);
void on_splash_finished(shell::AppHandle& app, HandledEvents& set);
void on_migration_start(shell::AppHandle& app, HandledEvents& set);
void on_migration_finished(shell::AppHandle& app, HandledEvents& set);

// True when the migration marker is an existing regular file (links followed); a folder of that
// name, a missing path or unreadable metadata is no marker.
bool migration_marker_exists();

namespace apputils {
// Shows the window, gives it the focus and emits `event` to everyone; logs each step and goes on
// after a failure.
void show_focus_emit(shell::AppHandle& app, std::string_view label, std::string_view event);
}  // namespace apputils

}  // namespace vellora_launcher
