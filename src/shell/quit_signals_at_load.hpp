// Included once, by the file with main(), in each program that runs the launcher's start-up. The
// quit signals are held from the moment the program is loaded: the libraries' own initialisers
// run before main() and one of them (JavaScriptCore's) already starts a thread there, which would
// take a SIGTERM with its default action, the end of the process with nothing logged. The
// executable's pre-initialisers run before any library's.
#pragma once

#include "shell/quit_signals.hpp"

namespace vellora_launcher::shell::quit_signals::at_load {

[[gnu::used, gnu::section(".preinit_array")]] inline void (*const hold_entry)(int, char**, char**) =
    [](int, char**, char**) { hold(); };

}  // namespace vellora_launcher::shell::quit_signals::at_load
