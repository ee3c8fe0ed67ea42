#include "platform/write_back.hpp"

namespace vellora_launcher::platform {

// Windows has no call that starts a file's write-back without waiting for it: the cache manager
// writes it lazily, and FlushFileBuffers in sync_data_of waits for what is left.
void start_write_back(int) {}

}  // namespace vellora_launcher::platform
