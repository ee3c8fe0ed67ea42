// Process start-up and end.
#pragma once

#include <functional>

#include "manifest/manifest.hpp"
#include "shell/application.hpp"

namespace vellora_launcher {

// Sets up logging, assembles and builds the application, runs the event loop and ends the process
// with the loop's exit code. Never returns.
[[noreturn]] void run();

// run() with extra registrations after the standard ones (tests drive a real start-up this way).
[[noreturn]] void run_with(const std::function<void(shell::Builder&)>& extra);

// Builds the manifest on a thread of its own with an 8 MiB stack and waits for it; ends the
// process when the thread cannot be started.
manifest::AppManifest build_manifest_on_big_stack();

// The exit rule: destroying `main` or `splash_window` ends the application with code 0.
void on_run_event(shell::Application& app, const shell::RunEvent& event);

// The end of the run: logs the exit code, drains the log writer (bounded) and ends the process.
[[noreturn]] void finish(int code);

}  // namespace vellora_launcher
