// Moving a folder tree file by file, with a progress report per file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "fsutils/progress.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::fsutils {

// Moves every file below `source` to the same relative place below `destination` (a plain file by
// a rename where both lie on one filesystem, else, and a link to a file always, by a copy, then a
// delete), reporting each through `progress`, then removes the source tree. The source is read,
// renamed and deleted through its folders held open, never through a link: a folder of it that is
// replaced by a link while the move runs leads it nowhere outside the source.
//
// A file already at the destination with the same contents is not copied again, so an interrupted
// move can be repeated. A file that cannot be moved after the retries is given up: it stays in the
// source, the move goes on with the next file, and the source tree is then kept. Giving files up
// is not a failure of the move; the outcome counts them, and the caller must not take a move
// that gave files up for one that emptied its source.
//
// Errors (a source file whose metadata cannot be read, a folder that cannot be listed or
// created) stop the move; they are OS error texts ("<description> (os error N)"). A failed
// removal of the source after a complete move is only logged. The two folders must differ and
// neither lie inside the other.
struct MoveOutcome {
  std::uint64_t given_up = 0;  // files that stayed in the source
  std::string last_failure;    // the failure text of the last of them; "" when none stayed
};
vellora::Result<MoveOutcome> move_dir_with_progress(const std::filesystem::path& source,
                                                    const std::filesystem::path& destination,
                                                    Progress& progress, shell::EventSink& app);

// Whether a failed attempt is worth another try: the file is in use, access was denied, or it
// was not found for a reason other than the source being gone.
bool is_retryable_failure(std::string_view failure_text);

}  // namespace vellora_launcher::fsutils
