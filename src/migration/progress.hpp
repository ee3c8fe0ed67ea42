// Progress reports of the migration: the folder move's own (fsutils/progress.hpp), which the
// whole migration sends as the event migration-progress.
#pragma once

#include <string_view>

#include "fsutils/progress.hpp"

namespace vellora_launcher::migration {

inline constexpr std::string_view kMigrationWindow = "migration_window";

using fsutils::emit_progress;
using fsutils::emit_progress_text;
using fsutils::kProgressEvent;
using fsutils::last_progress;
using fsutils::Progress;
using fsutils::progress_json;

namespace detail {
using fsutils::detail::reset_last_progress;
}  // namespace detail

}  // namespace vellora_launcher::migration
