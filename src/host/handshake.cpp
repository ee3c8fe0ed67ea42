#include "host/handshake.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "logging/log_output.hpp"
#include "migration/commands.hpp"
#include "shell/runtime.hpp"

namespace vellora_launcher {

namespace {

constexpr std::string_view kTarget = "vellora_launcher";
constexpr std::string_view kAppUtilsTarget = "vellora_launcher::apputils";

// The handshake cannot go on without these emits: end the run with the shell's text.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

std::string s(std::string_view v) { return std::string(v); }

void release_start_up_garbage() {
#ifdef __GLIBC__
  // The start allocates and frees a great deal (three pages decoded and served, the manifest built
  // twice, the toolkit's themes and fonts), and the C library keeps what was freed for later
  // allocations, spread over the heap and each thread's arena: some 3 MB that the running launcher
  // has no use for. Once the main window is up the start is over, so it goes back to the system.
  ::malloc_trim(0);
#endif
}

}  // namespace

bool first_delivery(HandledEvents& set, std::string_view name) {
  std::lock_guard lock(set.mutex);
  if (set.names.count(std::string(name))) {
    logging::warn(kTarget, "Duplicate event '" + s(name) + "' ignored");
    return false;
  }
  set.names.insert(std::string(name));
  return true;
}

vellora::Result<void> emit_app_windows_ready(shell::AppHandle& app) { return app.emit("app-windows-ready", nullptr); }

void ready_check(shell::AppHandle& app, ReadyFlag flag) {
  auto shared = app.state<SharedWindowReady>();
  if (!shared) fatal("The window readiness state is not registered");
  std::lock_guard lock(shared->mutex);
  auto& r = shared->ready;
  switch (flag) {
    case ReadyFlag::Splash: r.splash = true; break;
    case ReadyFlag::Migration: r.migration = true; break;
    case ReadyFlag::Main: r.main = true; break;
  }
  if (r.splash && r.migration && r.main) {
    logging::info(kTarget, "[event::ready_check] All windows ready.");
    // Inside the lock on purpose: the emit only queues native deliveries behind the running one.
    if (auto e = emit_app_windows_ready(app); !e) fatal("Failed to emit app-windows-ready: " + e.error());
  }
}

void on_splash_ready(shell::AppHandle& app, HandledEvents& set) {
  if (!first_delivery(set, "splash-ready")) return;
  logging::info(kTarget, "[splash_win] Event: splash-ready");
  ready_check(app, ReadyFlag::Splash);
}

void on_migration_ready(shell::AppHandle& app, HandledEvents& set) {
  if (!first_delivery(set, "migration-ready")) return;
  logging::info(kTarget, "[migration_win] Event: migration-ready");
  ready_check(app, ReadyFlag::Migration);
}

void on_main_ready(shell::AppHandle& app, HandledEvents& set) {
  if (!first_delivery(set, "main-ready")) return;
  logging::info(kTarget, "[main_win] Event: main-ready");
  ready_check(app, ReadyFlag::Main);
}

void on_app_windows_ready(shell::AppHandle& app, HandledEvents& set) {
  if (!first_delivery(set, "app-windows-ready")) return;
  logging::info(kTarget, "[splash_win.event] 'app-windows-ready'");
  if (auto e = app.emit("splash-start", nullptr); !e) fatal("Failed to emit splash-start: " + e.error());
}

void on_splash_start(HandledEvents& set) {
  if (!first_delivery(set, "splash-start")) return;
  logging::info(kTarget, "[splash_win.event] 'splash-start'");
}

void on_main_start(HandledEvents& set) {
  if (!first_delivery(set, "main-start")) return;
  logging::info(kTarget, "[main_win] Event: 'main-start'");
  release_start_up_garbage();
}


bool migration_marker_exists() {
  std::error_code ec;
  auto st = std::filesystem::status(migration::migration_marker_path(), ec);
  return !ec && std::filesystem::is_regular_file(st);
}

void on_splash_finished(shell::AppHandle& app, HandledEvents& set) {
  constexpr std::string_view name = "splash-finished";
  if (!first_delivery(set, name)) return;
  const std::string head = "[splash_win] Event: " + s(name);
  logging::info(kTarget, head);
  for (auto label : {kSplashLabel, kMigrationLabel, kMainLabel}) {
    if (!app.has_window(label)) {
      logging::error(kTarget, head + " Could not find '" + s(label) + "' window");
      return;
    }
  }
  logging::info(kTarget, head + " Hiding splash window");
  if (auto r = app.hide_window(kSplashLabel); !r)
    logging::error(kTarget, head + " Failed to hide splash window: " + r.error());

  // A finished migration is never looked for again, even if the earlier launcher is still there.
  bool migrate = !migration_marker_exists() && migration::is_brackwold_installed();
  if (migrate) {
    logging::info(kTarget, head + " Migration is needed -> emit('migration-start')");
    apputils::show_focus_emit(app, kMigrationLabel, "migration-start");
  } else {
    logging::info(kTarget, head + " No need to migrate -> emit('main-start')");
    apputils::show_focus_emit(app, kMainLabel, "main-start");
  }
}

void on_migration_start(shell::AppHandle& app, HandledEvents& set) {
  constexpr std::string_view name = "migration-start";
  if (!first_delivery(set, name)) return;
  logging::info(kTarget, "[migration_win] Event: '" + s(name) + "'");
  // The migration blocks its thread for its whole length: the blocking pool takes it, detached.
  // Its outcome is told by migration-finished; an error result leaves no line here.
  shell::spawn_blocking("migration", [&app] { (void)migration::run_migration(app); });
}

void on_migration_finished(shell::AppHandle& app, HandledEvents& set) {
  constexpr std::string_view name = "migration-finished";
  if (!first_delivery(set, name)) return;
  logging::info(kTarget, "[migration_win] Event: '" + s(name) + "'");
  for (auto label : {kMigrationLabel, kMainLabel}) {
    if (!app.has_window(label)) {
      logging::error(kTarget, "[migration_win] Event: " + s(name) + " Could not find '" + s(label) + "' window");
      return;
    }
  }
  if (auto r = app.hide_window(kMigrationLabel); !r)
    logging::error(kTarget, "[migration_win] Event: " + s(name) + " Failed to hide migration window: " + r.error());
  apputils::show_focus_emit(app, kMainLabel, "main-start");
}

namespace apputils {

void show_focus_emit(shell::AppHandle& app, std::string_view label, std::string_view event) {
  const std::string l = s(label);
  if (auto r = app.show_window(label); r) logging::info(kAppUtilsTarget, "[show_focus_emit] Window '" + l + "' shown");
  else logging::error(kAppUtilsTarget, "[show_focus_emit] Failed to show window '" + l + "': " + r.error());
  if (auto r = app.focus_window(label); r)
    logging::info(kAppUtilsTarget, "[show_focus_emit] Focus set on window '" + l + "'");
  else logging::error(kAppUtilsTarget, "[show_focus_emit] Failed to set focus on window '" + l + "': " + r.error());
  if (auto r = app.emit(event, nullptr); r)
    logging::info(kAppUtilsTarget, "[show_focus_emit] Event '" + s(event) + "' emitted to window '" + l + "'");
  else
    logging::error(kAppUtilsTarget,
                   "[show_focus_emit] Failed to emit event '" + s(event) + "' to window '" + l + "': " + r.error());
}

}  // namespace apputils

}  // namespace vellora_launcher
