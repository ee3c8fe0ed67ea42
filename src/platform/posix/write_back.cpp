#include <fcntl.h>

#include "platform/write_back.hpp"

namespace vellora_launcher::platform {

// The whole file, from its start to its end; SYNC_FILE_RANGE_WRITE alone queues the dirty pages
// for writing and waits for none of them (it may wait for room in the disk's queue).
void start_write_back(int fd) { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace vellora_launcher::platform
