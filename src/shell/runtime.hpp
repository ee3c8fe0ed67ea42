// The async runtime: a pool of workers for tasks and a separate pool for work that blocks (file
// parsing, downloads, waiting on processes). Tasks are detached.
//
// Neither pool ever leaves a posted task without a thread: a post either hands the task to a
// worker that is asleep and not yet promised to an earlier post, or starts a new thread. So a
// task may post another task and wait for it, and many tasks may block at once, without the pool
// running dry. Threads beyond a pool's resident ones end after a while without work.
//
// An exception that escapes a task ends the task only, never the process: it is logged at Error
// with the task's name, and its text goes to the task's `failed` handler, which answers whoever
// waits for the task (a command's caller, for one).
#pragma once

#include <functional>
#include <string>

namespace vellora_launcher::shell {

using TaskFailed = std::function<void(const std::string& error)>;

// Runs `task` on one of the runtime's worker threads. `name` says what the task does, for the
// log; `failed` gets "<name> failed: <what the exception says>" when the task throws.
void spawn(std::string name, std::function<void()> task, TaskFailed failed = nullptr);
// Runs `task` on the blocking pool, likewise.
void spawn_blocking(std::string name, std::function<void()> task, TaskFailed failed = nullptr);
// True on a thread of either pool.
bool on_runtime_thread();
// True on a thread of the blocking pool. Code that already runs there does its blocking work in
// place rather than posting it and waiting, so it never holds a lock while it waits on its own pool.
bool on_blocking_thread();

}  // namespace vellora_launcher::shell
