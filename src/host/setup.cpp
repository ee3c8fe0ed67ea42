#include "host/setup.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "cmd/config_store.hpp"
#include "cmd/data_folder_lock.hpp"
#include "cmd/data_root_folder.hpp"
#include "cmd/install.hpp"
#include "host/handshake.hpp"
#include "host/run.hpp"
#include "logging/log_output.hpp"
#include "paths/paths.hpp"
#include "shell/runtime.hpp"

namespace vellora_launcher {

namespace {
constexpr std::string_view kTarget = "vellora_launcher";
const std::string kEquals(85, '=');
}  // namespace

std::string banner_timestamp() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  std::tm local{};
  char out[64];
  if (!localtime_r(&secs, &local)) return "[local time unknown]";
  std::size_t n = std::strftime(out, sizeof out, "[%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(out + n, sizeof out - n, ".%03d]", static_cast<int>(ms));
  return out;
}

std::string exe_path_line() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "Current exe path: Error: " + ec.message();
  return "Current exe path: " + p.string();
}

std::vector<std::string> banner_lines(const std::optional<std::string>& product_name,
                                      const std::optional<std::string>& version, const std::string& exe_line) {
  std::vector<std::string> lines;
  lines.push_back("");
  lines.push_back(kEquals);
  lines.push_back("=          LOG Started - " + product_name.value_or("<unknown>") + " @ " + banner_timestamp() +
                  "           =");
  lines.push_back(kEquals);
  lines.push_back(exe_line);
  if (product_name) lines.push_back("App name:\t" + *product_name);
  if (version) lines.push_back("App version:\t" + *version);
  lines.push_back("GIT_VERSION:\t" + std::string(kGitVersion));
  lines.push_back(std::string("RELEASE_MODE:\t") + (kReleaseMode ? "true" : "false"));
  lines.push_back(kEquals);
  lines.push_back("Starting App...");
  return lines;
}

vellora::Result<void> setup_event_listeners(shell::AppHandle& app) {
  if (!app.has_window(kSplashLabel)) return vellora::Err("Splash window not found");
  if (!app.has_window(kMigrationLabel)) return vellora::Err("Migration window not found");
  if (!app.has_window(kMainLabel)) return vellora::Err("Main window not found");

  if (auto r = app.hide_window(kSplashLabel); !r) logging::error(kTarget, "Failed to hide splash window: " + r.error());
  if (auto r = app.hide_window(kMigrationLabel); !r)
    logging::error(kTarget, "Failed to hide migration window: " + r.error());
  if (auto r = app.hide_window(kMainLabel); !r) logging::error(kTarget, "Failed to hide main window: " + r.error());

  auto splash = std::make_shared<HandledEvents>();
  auto migration = std::make_shared<HandledEvents>();
  auto main = std::make_shared<HandledEvents>();
  shell::AppHandle* h = &app;
  auto on = [&](std::string_view label, const char* event, auto body) {
    (void)app.listen(label, event, [body](const shell::Event&) { body(); });
  };
  on(kSplashLabel, "splash-ready", [h, splash] { on_splash_ready(*h, *splash); });
  on(kMigrationLabel, "migration-ready", [h, migration] { on_migration_ready(*h, *migration); });
  on(kMainLabel, "main-ready", [h, main] { on_main_ready(*h, *main); });
  on(kSplashLabel, "app-windows-ready", [h, splash] { on_app_windows_ready(*h, *splash); });
  on(kSplashLabel, "splash-start", [splash] { on_splash_start(*splash); });
  on(kSplashLabel, "splash-finished", [h, splash] { on_splash_finished(*h, *splash); });
  on(kMigrationLabel, "migration-start", [h, migration] { on_migration_start(*h, *migration); });
  on(kMigrationLabel, "migration-finished", [h, migration] { on_migration_finished(*h, *migration); });
  on(kMainLabel, "main-start", [main] { on_main_start(*main); });

  if (auto r = app.show_window(kSplashLabel); !r) {
    logging::error(kTarget, "Failed to show splash window: " + r.error());
    return r;
  }
  return vellora::Ok();
}

vellora::Result<void> setup_app(shell::Application& app) {
  // Built again only for the two values the banner shows.
  std::optional<std::string> product_name, version;
  {
    auto manifest = build_manifest_on_big_stack();
    product_name = manifest.product_name;
    version = manifest.version;
  }
  for (const auto& line : banner_lines(product_name, version, exe_path_line())) logging::info(kTarget, line);

  // Made before the log was there: now the log says when it is used without its own access list.
  (void)cmd::make_data_root(data_root());  // a failure shows in the lock's below

  // Only one copy at a time may change the data root, for the whole of its run; the tidying below
  // would take another copy's installation in progress for one that did not finish.
  const auto lock = cmd::take_data_folder_lock();
  const std::string unlocked = "Could not take the lock on the data folder " + data_root().string() + ": " + lock.cause;
  if (lock.outcome == cmd::DataFolderLock::Outcome::Refused) {
    logging::error(kTarget, unlocked + "; this copy does not tidy it, install, uninstall or migrate, and writes no config.json");
  } else {
    // A lock that could not be taken for another reason says nothing of another copy: the run
    // goes on as it would with the lock.
    if (lock.outcome == cmd::DataFolderLock::Outcome::Missing)
      logging::error(kTarget, unlocked + "; this copy goes on without it");
    // An earlier run that ended during an installation may have left a version moved aside or a
    // half-unpacked one; tidy them beside the start-up (installations take the same lock per
    // application, so one that starts meanwhile waits for its application to be done).
    shell::spawn_blocking("start-up tidying", [] {
      cmd::recover_interrupted_installs();
      cmd::tidy_config_leftovers(data_root());
    });
  }

  if (auto r = setup_event_listeners(app); !r) {
    logging::error(kTarget, "Failed to setup event listeners: " + r.error());
    return r;
  }
  return vellora::Ok();
}

}  // namespace vellora_launcher
