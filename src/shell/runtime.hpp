// The async runtime: a fixed pool of workers for tasks and a separate, growing pool for work that
// blocks (file parsing, waiting on processes). Tasks are detached.
#pragma once

#include <functional>

namespace vellora_launcher::shell {

// Runs `task` on one of the runtime's worker threads.
void spawn(std::function<void()> task);
// Runs `task` on the blocking pool.
void spawn_blocking(std::function<void()> task);
// True on a thread of either pool.
bool on_runtime_thread();

}  // namespace vellora_launcher::shell
