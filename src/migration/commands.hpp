// What the host needs of the migration from Brackwold, the maker's earlier launcher: the tests
// that choose the route after the splash page, the migration run itself and the bodies of the
// migration commands.
//
// Every function here blocks its calling thread (child processes, file moves, one-second waits,
// uninstallers). The dispatcher runs them on worker threads; none of them may run on the thread of
// the event loop, uninstall_app_brackwold least of all: it waits for every uninstaller in turn.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::migration {

// True when Brackwold still has an uninstall entry, its installation folder or its data folder.
// Never fails or logs; recomputed on every call.
bool is_brackwold_installed();

// data_root() joined with ".brackwold_migration_complete", computed anew on every call.
std::filesystem::path migration_marker_path();
// True exactly when the marker path names a regular file (links followed).
bool migration_marker_exists();

// The migration, at most once per process (MIGRATION_STARTED). Success, or the error text
// "Migration window not found" (and no migration-finished), or the refusal of a copy that
// another copy's lock on the data root refused (cmd::data_folder_refusal), which migrates nothing
// and still ends with migration-finished. Its end is told by the event migration-finished.
vellora::Result<void> run_migration(shell::EventSink& app);

// Command bodies. Replies are JSON values; an error is the text the page's call is rejected with.
// migrate_brackwold_vellora: runs run_migration; null, or its error text.
vellora::Result<nlohmann::ordered_json> migrate_brackwold_vellora(shell::EventSink& app);
// migration_status: sends the last progress record (or null) again; null, or
// "Migration window not found".
vellora::Result<nlohmann::ordered_json> migration_status(shell::EventSink& app);
// has_migrated_brackwold: true or false of migration_marker_exists().
vellora::Result<nlohmann::ordered_json> has_migrated_brackwold();
// can_uninstall_brackwold: true when Brackwold has an uninstall entry.
vellora::Result<nlohmann::ordered_json> can_uninstall_brackwold();
// uninstall_app_brackwold: runs every registered uninstaller, one after the other, and replies
// null; when an uninstaller could not be started or ended with a non-zero exit code it replies an
// error text naming the failures. Waits for every uninstaller: never call it on the main thread.
vellora::Result<nlohmann::ordered_json> uninstall_app_brackwold();

}  // namespace vellora_launcher::migration
