/*
 * Works out where Brackwold's folders and the migration marker lie and answers the commands that
 * need little more than that. Nothing is cached, so an answer can change between two calls, for
 * instance once the uninstallers have run.
 */
#include "migration/locations.hpp"

#include "common/utf8_path.hpp"
#include "migration/commands.hpp"
#include "paths/paths.hpp"
#include "platform/env.hpp"
#include "uninstall/uninstall.hpp"

namespace vellora_launcher::migration {

namespace fs = std::filesystem;

fs::path brackwold_data_dir() { return join_path(program_data_dir(), "Brackwold"); }

fs::path brackwold_program_dir() {
  auto programs = platform::env_text("PROGRAMFILES");
  return join_path(programs ? vellora::path_from_utf8(*programs) : platform::default_program_files(), "Brackwold");
}

fs::path migration_marker_path() { return join_path(data_root(), ".brackwold_migration_complete"); }

bool is_existing_folder(const fs::path& p) {
  // With an error_code, fs::status reports a failed read instead of throwing; such a path counts
  // as no folder.
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_directory(st);
}

bool migration_marker_exists() {
  std::error_code ec;
  auto st = fs::status(migration_marker_path(), ec);
  return !ec && fs::is_regular_file(st);
}

bool is_brackwold_installed() {
  // The folders are looked at only when there is no uninstall entry, so remains of a removed
  // installation still count.
  return uninstall::has_uninstall_entries() || is_existing_folder(brackwold_program_dir()) ||
         is_existing_folder(brackwold_data_dir());
}

vellora::Result<nlohmann::ordered_json> has_migrated_brackwold() { return nlohmann::ordered_json(migration_marker_exists()); }

vellora::Result<nlohmann::ordered_json> can_uninstall_brackwold() {
  return nlohmann::ordered_json(uninstall::has_uninstall_entries());
}

vellora::Result<nlohmann::ordered_json> uninstall_app_brackwold() {
  auto outcome = uninstall::uninstall_by_guids();
  if (outcome.ok()) return nlohmann::ordered_json(nullptr);
  // Two failures a and b give "a; b"; a single one stands without separator.
  std::string text;
  for (const auto& f : outcome.failures) {
    if (!text.empty()) text += "; ";
    text += f;
  }
  return vellora::Err(text);
}

}  // namespace vellora_launcher::migration
