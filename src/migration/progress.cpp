/*
 * Sends the last recorded migration progress again as an event, so a page that began listening
 * late can catch up.
 */
#include "migration/progress.hpp"

#include "logging/log_output.hpp"
#include "migration/commands.hpp"

namespace vellora_launcher::migration {

namespace {
constexpr std::string_view kTarget = "vellora_launcher::migration";
}  // namespace

vellora::Result<nlohmann::ordered_json> migration_status(shell::EventSink& app) {
  logging::info(kTarget, "Migration status command received.");
  if (!app.has_window(kMigrationWindow)) return vellora::Err("Migration window not found");
  std::optional<Progress> copy = last_progress();
  // A failure to emit is swallowed: the reply is null either way.
  try {
    (void)app.emit(kProgressEvent, copy ? progress_json(*copy) : nlohmann::ordered_json(nullptr));
  } catch (...) {
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellora_launcher::migration
