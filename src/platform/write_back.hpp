// Putting many new files on the disk: each file's write-back starts as soon as it is written, so
// the disk works on it while the next ones are written, and only once all are written does
// anything wait for them (one flush each, most of which then find nothing left to write).
#pragma once

#include <filesystem>

namespace vellora_launcher::platform {

// Starts writing the open file's data to the disk and returns without waiting for it (Linux);
// where the system has no such call (Windows) nothing happens until the flush. Best effort: this
// makes nothing durable.
void start_write_back(int fd);

// Opens the file `p` again (a link as the last component is refused) and writes its data through
// to the disk, for a file that was closed after start_write_back. A write-back error that the
// system met after the file was closed is reported here: Linux keeps an error no one has seen for
// the next flush, whichever descriptor makes it. False with errno set.
bool sync_data_of(const std::filesystem::path& p);

}  // namespace vellora_launcher::platform
