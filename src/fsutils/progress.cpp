#include "fsutils/progress.hpp"

#include <mutex>

#include "fsutils/text.hpp"

namespace vellora_launcher::fsutils {

namespace {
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

}  // namespace vellora_launcher::fsutils
