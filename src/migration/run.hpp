// The migration run's phases, exposed for the run itself and for tests. The host only needs
// commands.hpp.
#pragma once

#include <filesystem>

#include "common/result.hpp"
#include "migration/progress.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::migration {

// Brackwold's domain cache, and where it goes: the folder that the module cache commands use
// (<data root>/domains/Cache). Brackwold wrote "cache"; on Windows both names are one folder, on
// Linux they are two, and the modules would not find their migrated caches in the other one.
std::filesystem::path brackwold_domain_cache_dir();
std::filesystem::path migrated_domain_cache_dir();
// Brackwold's folder of an application: "Brackwold" followed by its name.
std::filesystem::path brackwold_app_dir(std::string_view app_text);

vellora::Result<void> migrate_domains(Progress& progress, shell::EventSink& app);
vellora::Result<void> migrate_launcher_apps(Progress& progress, shell::EventSink& app);
vellora::Result<void> migrate_config_file(Progress& progress, shell::EventSink& app);
void remove_brackwold_app(Progress& progress, shell::EventSink& app);
// `carried_over`: every phase succeeded. The data folder is deleted only then, and only when
// nothing that was to be moved is left in it.
void remove_leftover_data(Progress& progress, shell::EventSink& app, bool carried_over);

namespace detail {
// Clears MIGRATION_STARTED, as at process start. For tests, which run many migrations in one
// process.
void reset_migration_started();
}  // namespace detail

}  // namespace vellora_launcher::migration
