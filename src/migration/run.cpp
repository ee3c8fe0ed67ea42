/*
 * Carries out the migration: it stops Brackwold's processes, moves the domain cache and the
 * application folders into the data root, writes a new config.json there, uninstalls Brackwold,
 * cleans up and writes the marker. run_migration drives these steps in that order and hands one
 * Progress record through them, which each step changes and emits. A failed phase does not stop
 * the later ones, but it makes remove_leftover_data keep the old data folder.
 */
#include "migration/run.hpp"

#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "cmd/config.hpp"
#include "cmd/config_store.hpp"
#include "cmd/data_folder_lock.hpp"
#include "cmd/data_root_folder.hpp"
#include "cmd/scan.hpp"
#include "fsutils/move.hpp"
#include "logging/log_output.hpp"
#include "migration/commands.hpp"
#include "migration/locations.hpp"
#include "migration/text.hpp"
#include "paths/paths.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "uninstall/uninstall.hpp"
#include "winutils/processes.hpp"

namespace vellora_launcher::migration {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vellora_launcher::migration";
constexpr std::string_view kFinishedEvent = "migration-finished";

void info(std::string_view m) { logging::info(kTarget, m); }
void warn(std::string_view m) { logging::warn(kTarget, m); }
void error(std::string_view m) { logging::error(kTarget, m); }

// started is read and set under mu, so of two calls at the same moment only one goes on to
// migrate.
struct StartedFlag {
  std::mutex mu;
  bool started = false;
};
StartedFlag& MIGRATION_STARTED() {
  static StartedFlag flag;
  return flag;
}

void wait_one_second() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// True for an existing path of whatever type, file or folder; a status that cannot be read counts
// as missing.
bool readable(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::string os_text(const std::error_code& ec) { return platform::os_error_from(ec).text; }

// The message stays in p after it is sent, so a caller can log or return p.message right
// afterwards.
void report(Progress& p, shell::EventSink& app, std::string message) {
  p.message = std::move(message);
  emit_progress(p, app);
}

// Deletes an earlier-launcher folder, but never one given by a relative path: with PROGRAMFILES or
// ProgramData set but empty the path is just "Brackwold", which would name a folder below
// whatever the working folder happens to be.
bool remove_brackwold_folder(const fs::path& dir, std::string_view what) {
  if (dir.is_relative()) {
    warn("[Migration] Not removing the Brackwold " + std::string(what) + " folder " + path_text(dir) +
         ": the path is relative");
    return false;
  }
  std::error_code ec;
  platform::remove_tree(dir, ec);  // what cannot be deleted stays; the next start detects it again
  // True means that the deletion was attempted, not that the folder is gone.
  return true;
}

// A phase that throws (out of memory, a library failure) fails like any other phase instead of
// taking the process down from a worker thread.
vellora::Result<void> guarded(const std::function<vellora::Result<void>()>& phase) {
  try {
    return phase();
  } catch (const std::exception& e) {
    std::string m = std::string("Unexpected failure: ") + e.what();
    error(m);
    return vellora::Err(m);
  }
}

void write_marker() {
  fs::path marker = migration_marker_path();
  (void)cmd::make_data_root(marker.parent_path());  // a failure shows in the write below
  // Cleared first, so that a value left by an earlier call is not reported as the reason of a
  // failed open; if the open sets none, EIO is reported.
  errno = 0;
  // Opening creates the file and nothing is written to it: migration_marker_exists tests only that
  // it is there.
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (!out) {
    int e = errno ? errno : EIO;
    error("[Migration] Failed to write the migration marker " + path_text(marker) + ": " +
          platform::os_error_from_native(e).text);
  }
}
}  // namespace

fs::path brackwold_domain_cache_dir() { return join_path(join_path(brackwold_data_dir(), "domains"), "cache"); }
// The source folder is spelled "cache" and this one "Cache", which matters on a file system that
// tells case apart.
fs::path migrated_domain_cache_dir() { return join_path(join_path(data_root(), "domains"), "Cache"); }
// The name follows without a separator: the text "X" gives the folder "BrackwoldX".
fs::path brackwold_app_dir(std::string_view app_text) {
  return join_path(brackwold_data_dir(), "Brackwold" + std::string(app_text));
}

// A missing source folder is a success, since there is nothing to carry over. A destination that
// cannot be created or a failed move is returned as an error, which run_migration shows and counts
// against the deletion of the old data.
vellora::Result<void> migrate_domains(Progress& p, shell::EventSink& app) {
  report(p, app, "Migrating Brackwold domains...");
  report(p, app, "Migrating domains...");
  fs::path src = brackwold_domain_cache_dir(), dst = migrated_domain_cache_dir();
  if (!readable(src)) {
    p.message = "Migration: Brackwold 'domains' folder does not exist: " + path_text(src);
    info(p.message);
    emit_progress(p, app);
    return vellora::Ok();
  }
  info("[Migration] Moving data from (Old) Brackwold path: " + path_text(src) + " --> (New) Vellora path: " +
       path_text(dst));
  if (!readable(dst)) {
    info("[Migration] Creating Vellora domains directory: " + path_text(dst));
    std::error_code ec;
    // The destination lies two levels below the data root; a missing "domains" folder above it is
    // made by the same call.
    fs::create_directories(dst, ec);
    if (ec) return vellora::Err("Failed to create Vellora domains directory: " + os_text(ec));
  }
  auto moved = fsutils::move_dir_with_progress(src, dst, p, app);
  if (moved.ok()) {
    report(p, app, "Migration of domains completed");
    return vellora::Ok();
  }
  report(p, app, "Failed to migrate domains: " + moved.error());
  error(p.message);
  return vellora::Err(p.message);
}

// A missing application folder is skipped with a warning. The first move that returns an error
// ends the loop, so the applications after it stay in Brackwold's data folder.
vellora::Result<void> migrate_launcher_apps(Progress& p, shell::EventSink& app) {
  report(p, app, "Migrating Brackwold apps...");
  for (cmd::AppName name : cmd::valid_apps()) {
    const std::string text = cmd::app_name_text(name);
    fs::path src = brackwold_app_dir(text), dst = join_path(data_root(), text);
    if (!readable(src)) {
      warn("[migrate_launcher_apps] Skipping " + path_text(src) + " - App does not exist");
      continue;
    }
    p.message = "Migrating " + text;
    info(p.message);
    emit_progress(p, app);
    // Files the mover gave up on stay in the application's Brackwold folder, which then keeps
    // Brackwold's data folder (remove_leftover_data); they do not stop the other applications.
    auto moved = fsutils::move_dir_with_progress(src, dst, p, app);
    if (moved.ok()) {
      report(p, app, text + " migrated successfully");
      continue;
    }
    p.message = "Failed to migrate " + text + ": " + moved.error();
    error(p.message);
    emit_progress(p, app);
    return vellora::Err(p.message);
  }
  return vellora::Ok();
}

// Builds the new config.json from the old one and from what the data root holds. Unlike the other
// two phases, this one fails when its source is missing, and the old data folder is then kept.
vellora::Result<void> migrate_config_file(Progress& p, shell::EventSink& app) {
  p.step = 0;
  report(p, app, "Migrating config file...");
  info("Migrating config.json to destination...");
  // Failures leave through here, so the same text is logged, emitted and returned.
  const auto fail = [&](std::string m) {
    p.message = std::move(m);
    error(p.message);
    emit_progress(p, app);
    return vellora::Result<void>(vellora::Err(p.message));
  };

  fs::path src = join_path(brackwold_data_dir(), "config.json");
  fs::path root = data_root();
  fs::path dst = join_path(root, "config.json");
  if (!readable(src)) return fail("Migration: Brackwold config.json could not be found: " + path_text(src));
  info("Migrating config from Brackwold to Vellora: " + path_text(src) + " -> " + path_text(dst));
  if (!readable(root)) {
    std::error_code ec = cmd::make_data_root(root);
    if (ec)
      return fail("Migration: Failed to create parent directory for vellora_config_file: " + path_text(root) + ": " +
                  os_text(ec));
  }

  // Held until the new file is written, whatever the outcome: nothing else may write config.json
  // between the read of the old file and the write of the new one.
  auto held = cmd::hold_config_lock();
  auto old_config = cmd::read_config_from_file(src, held);
  if (!old_config.ok()) return fail("Migration: Failed to read Brackwold config file: " + old_config.error());
  info("Current Brackwold config: " + cmd::configuration_debug_text(old_config.value()));

  // The list of applications comes from a scan of the new data root, not from the old file. A
  // failed scan only leaves it empty; the rest of the configuration is still written.
  std::vector<cmd::App> apps;
  auto scanned = cmd::get_latest_installed_apps(root);
  if (scanned.ok()) apps = std::move(scanned.value());
  else warn("Could not scan for installed apps in " + path_text(root) + ": " + scanned.error());

  cmd::Configuration updated;
  updated.apps = std::move(apps);
  // data_path has to point into the new root, as the domain cache has moved; the three values
  // below are taken over from the old file unchanged.
  updated.data_path = path_text(join_path(root, "domains"));
  updated.environment = old_config->environment;
  updated.credentials = old_config->credentials;
  updated.authtimeout = old_config->authtimeout;
  info("Updated Vellora config: " + cmd::configuration_debug_text(updated));
  auto written = cmd::write_config_to_file(updated, root);
  if (!written.ok()) return fail("Migration: Failed to write Vellora config file: " + written.error());
  info("Migration: Config file migrated successfully to " + path_text(dst));
  return vellora::Ok();
}

// Returns nothing, so an uninstaller that fails does not change the result of the run. Without an
// uninstall entry it stops after its progress report.
void remove_brackwold_app(Progress& p, shell::EventSink& app) {
  p.step = 0;
  p.total_steps = 1;
  report(p, app, "Uninstalling Brackwold Launcher...");
  info("Starting Brackwold app removal process...");
  if (!uninstall::has_uninstall_entries()) {
    info("Brackwold app cannot be uninstalled.");
    return;
  }
  // run_migration has done this once already; the second round catches processes started while the
  // phases were running.
  winutils::kill_processes_by_prefix();
  wait_one_second();
  (void)uninstall::uninstall_by_guids();  // each failure is logged there
  fs::path program_dir = brackwold_program_dir();
  // The folder on disk, not the outcome of the uninstallers, decides whether the installation
  // counts as removed.
  if (is_existing_folder(program_dir)) {
    warn("Brackwold app still appears to be installed after uninstallation attempt.");
    wait_one_second();
    remove_brackwold_folder(program_dir, "installation");
  } else {
    info("Brackwold app uninstalled successfully.");
  }
}

// Deletes Brackwold's data folder only if carried_over is true and neither the domain cache nor a
// valid application's folder is left in it. Example: all phases succeed, but one file the mover
// gave up on keeps an application's folder alive; left_behind becomes true and the whole data
// folder stays.
void remove_leftover_data(Progress& p, shell::EventSink& app, bool carried_over) {
  p.step = 0;
  p.total_steps = 1;
  report(p, app, "Cleanup...");
  report(p, app, "Removing Brackwold data...");
  fs::path data = brackwold_data_dir();
  if (!readable(data)) {
    info("[Migration] No leftover Brackwold data found at " + path_text(data));
    return;
  }
  bool left_behind = readable(brackwold_domain_cache_dir());
  for (cmd::AppName name : cmd::valid_apps())
    left_behind = left_behind || readable(brackwold_app_dir(cmd::app_name_text(name)));
  if (!carried_over || left_behind) {
    warn("[Migration] Keeping Brackwold data at " + path_text(data) + ": not everything in it was carried over");
    return;
  }
  // remove_brackwold_folder refuses a relative path with its own warning; the separate branch
  // avoids logging a removal that does not take place.
  if (data.is_relative()) {
    remove_brackwold_folder(data, "data");
    return;
  }
  info("[Migration] Removing leftover Brackwold data at " + path_text(data));
  remove_brackwold_folder(data, "data");
}

vellora::Result<void> run_migration(shell::EventSink& app) {
  {
    // The flag is set before any other check, so a call that ends early, for instance for want of
    // the window, also uses up the one run of the process. Later calls return success at once and
    // emit nothing.
    auto& flag = MIGRATION_STARTED();
    std::unique_lock lock(flag.mu);
    if (flag.started) {
      lock.unlock();
      info("[COMMAND] migrate_brackwold_vellora() ignored: Already executed this run.");
      return vellora::Ok();
    }
    flag.started = true;
  }
  info("[COMMAND] migrate_brackwold_vellora() received. Starting process...");

  if (!app.has_window(kMigrationWindow)) return vellora::Err("Migration window not found");
  // The migration moves applications into the data root and writes config.json, which a copy
  // that another copy's lock refused leaves alone. Its window, which the user cannot close, ends
  // as a run with failed phases ends: the failure shown, then migration-finished, which hands
  // over to the main window. No marker: the next start migrates.
  if (auto refused = cmd::data_folder_refusal()) {
    const std::string text = "[Migration] Aborting migration: " + *refused;
    error(text);
    (void)emit_progress_text(app, text);
    (void)app.emit(kFinishedEvent, nullptr);
    return vellora::Err(*refused);
  }
  // Ends without a marker but with migration-finished, so a page waiting for that event can go on.
  if (!is_brackwold_installed()) {
    info("[Migration] Not needed: Brackwold app not found on system.");
    (void)app.emit(kFinishedEvent, nullptr);
    return vellora::Ok();
  }

  Progress p{0, 1, "Starting migration..."};
  emit_progress(p, app);
  report(p, app, "Closing Brackwold processes...");
  info("[Migration] Killing any running Brackwold processes...");
  winutils::kill_processes_by_prefix();
  // Gives the ended processes a moment to let go of their files before the moves begin.
  wait_one_second();

  // The phases create folders below the data root: it is made first, with its own access list.
  if (auto ec = cmd::make_data_root(data_root()))
    error("[Migration] Could not create the data folder " + path_text(data_root()) + ": " + os_text(ec));

  bool all_ok = true;
  // Runs one phase and turns its failure into a log entry, a progress text and all_ok = false,
  // then lets the next phase run. An error "X" from the domain phase is shown as "[Migration]
  // Aborting domain migration: X"; only that phase is given up.
  const auto phase = [&](std::string_view abort_prefix, const std::function<vellora::Result<void>()>& body) {
    auto r = guarded(body);
    if (r.ok()) return;
    all_ok = false;
    std::string text = std::string(abort_prefix) + r.error();
    error(text);
    (void)emit_progress_text(app, text);
  };
  // The configuration phase has to come after the applications, because it scans the data root for
  // them.
  phase("[Migration] Aborting domain migration: ", [&] { return migrate_domains(p, app); });
  phase("[Migration] Aborting app migration: ", [&] { return migrate_launcher_apps(p, app); });
  phase("[Migration] Aborting config file migration: ", [&] { return migrate_config_file(p, app); });

  // Comes after the phases because it deletes what they read. An exception here is logged, and the
  // run still goes on to the marker and migration-finished.
  try {
    remove_brackwold_app(p, app);
    remove_leftover_data(p, app, all_ok);
  } catch (const std::exception& e) {
    error(std::string("[Migration] Removal of Brackwold stopped: ") + e.what());
  }

  p.step = 0;
  p.total_steps = 1;
  report(p, app, "Finalizing migration...");
  // Written after failed phases too: all_ok decides only whether the old data may go, so
  // has_migrated_brackwold then answers true as well.
  write_marker();
  info("Migration process complete.");
  (void)emit_progress_text(app, "Migration complete!");
  try {
    (void)app.emit(kFinishedEvent, nullptr);
  } catch (...) {
  }
  // Success means that the run reached its end; failed phases were told to the page only as
  // progress texts.
  return vellora::Ok();
}

vellora::Result<nlohmann::ordered_json> migrate_brackwold_vellora(shell::EventSink& app) {
  auto r = run_migration(app);
  if (!r.ok()) return vellora::Err(r.error());
  return nlohmann::ordered_json(nullptr);
}

// Makes the next run_migration call migrate again in the same process; it takes the mutex that
// guards the check there.
void detail::reset_migration_started() {
  auto& flag = MIGRATION_STARTED();
  std::lock_guard lock(flag.mu);
  flag.started = false;
}

}  // namespace vellora_launcher::migration
