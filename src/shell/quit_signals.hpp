// The operating system's quit requests: SIGTERM (a log-out, `systemctl --user stop`), SIGINT
// (Ctrl+C) and SIGHUP (a closed terminal). The event loop turns each into an exit with code 0;
// until it can, they wait blocked, so that one that comes during start-up is not lost to the
// default action (the end of the process with nothing logged). One that was ignored when the
// launcher was started (`nohup`, a background job of a script) stays ignored.
#pragma once

#include <vector>

namespace vellora_launcher::shell::quit_signals {

// The first step of a run, on the main thread, before any other thread exists (threads inherit
// the mask, and keep these blocked for good): notes which of the three were ignored at start and
// blocks all three. The programs call it as they are loaded (quit_signals_at_load.hpp), and again
// from run(); only the first call reads the dispositions.
void hold();

// The signals that the loop is to handle: those not ignored when hold() ran (or, when it never
// ran, not ignored now).
std::vector<int> to_handle();

// Unblocks the three on the calling thread (the loop's), once their handlers are in place; one
// that came while they were held is delivered now.
void release();

}  // namespace vellora_launcher::shell::quit_signals
