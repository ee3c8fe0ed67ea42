// Progress reports of a folder move: the record the migration page shows as status line and bar,
// sent to every window as the event migration-progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::fsutils {

inline constexpr std::string_view kProgressEvent = "migration-progress";

struct Progress {
  std::uint64_t step = 0;         // how far into the current stretch of work
  std::uint64_t total_steps = 0;  // the length of that stretch
  std::string message;            // the status line

  bool operator==(const Progress&) const = default;
};

// {"step":…, "totalSteps":…, "message":…}
nlohmann::ordered_json progress_json(const Progress& p);

// Keeps step within total_steps (in the caller's record too), drops a report equal to the last one
// sent anywhere in the process, sends the rest to every window and remembers it (LAST_PROGRESS),
// also when the send failed. Never fails towards its caller.
void emit_progress(Progress& progress, shell::EventSink& app);

// Sends `text` as a bare JSON string; not filtered and not remembered.
vellora::Result<void> emit_progress_text(shell::EventSink& app, std::string_view text);

// The last record emit_progress passed on, if any.
std::optional<Progress> last_progress();

namespace detail {
// Forgets the last record, as at process start. For tests, which run many migrations in one
// process.
void reset_last_progress();
}  // namespace detail

}  // namespace vellora_launcher::fsutils
