#include "migration/progress.hpp"

#include <mutex>

#include "logging/log_output.hpp"
#include "migration/commands.hpp"
#include "migration/text.hpp"

namespace vellora_launcher::migration {

namespace {
constexpr std::string_view kTarget = "vellora_launcher::migration";

struct LastProgress {
  std::mutex mu;
  std::optional<Progress> record;
};
LastProgress& LAST_PROGRESS() {
  static LastProgress last;
  return last;
}
}  // namespace

nlohmann::ordered_json progress_json(const Progress& p) {
  // The shell writes objects with their keys sorted; the page reads them by name.
  return nlohmann::ordered_json{{"step", p.step}, {"totalSteps", p.total_steps}, {"message", lossy_utf8(p.message)}};
}

void emit_progress(Progress& progress, shell::EventSink& app) {
  if (progress.step > progress.total_steps) progress.step = progress.total_steps;
  auto& last = LAST_PROGRESS();
  // Held across compare, send and store, so reports from any thread are filtered against one
  // another in the order they get here.
  std::lock_guard lock(last.mu);
  if (last.record && *last.record == progress) return;
  Progress copy = progress;
  try {
    (void)app.emit(kProgressEvent, progress_json(copy));
  } catch (...) {
    // A report that cannot be delivered is not worth stopping the migration for.
  }
  last.record = std::move(copy);
}

vellora::Result<void> emit_progress_text(shell::EventSink& app, std::string_view text) {
  try {
    return app.emit(kProgressEvent, nlohmann::ordered_json(lossy_utf8(text)));
  } catch (const std::exception& e) {
    return vellora::Err(e.what());
  }
}

std::optional<Progress> last_progress() {
  auto& last = LAST_PROGRESS();
  std::lock_guard lock(last.mu);
  return last.record;
}

void detail::reset_last_progress() {
  auto& last = LAST_PROGRESS();
  std::lock_guard lock(last.mu);
  last.record.reset();
}

vellora::Result<nlohmann::ordered_json> migration_status(shell::EventSink& app) {
  logging::info(kTarget, "Migration status command received.");
  if (!app.has_window(kMigrationWindow)) return vellora::Err("Migration window not found");
  std::optional<Progress> copy = last_progress();
  try {
    (void)app.emit(kProgressEvent, copy ? progress_json(*copy) : nlohmann::ordered_json(nullptr));
  } catch (...) {
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellora_launcher::migration
