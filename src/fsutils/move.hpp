// Moving a folder tree file by file, with a progress report per file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "fsutils/progress.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::fsutils {

// Moves every file below `source` to the same relative place below `destination` (a rename where
// both lie on one filesystem, else a copy, then a delete), reporting each through `progress`, then
// removes the source tree.
//
// A file already at the destination with the same contents is not copied again, so an interrupted
// move can be repeated. A file that cannot be moved after the retries stays in the source; the
// source tree is then kept and the call fails, naming how many files stayed and the last error:
// the caller must not treat a move that left files behind as complete.
//
// Errors are OS error texts ("<description> (os error N)"); a failed removal of the source after
// a complete move is only logged. The two folders must differ and neither lie inside the other.
vellora::Result<void> move_dir_with_progress(const std::filesystem::path& source,
                                             const std::filesystem::path& destination,
                                             Progress& progress, shell::EventSink& app);

// Whether a failed attempt is worth another try: the file is in use, access was denied, or it
// was not found for a reason other than the source being gone.
bool is_retryable_failure(std::string_view failure_text);

}  // namespace vellora_launcher::fsutils
