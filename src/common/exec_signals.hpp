// What a program that the launcher starts gets of its signal state. The launcher holds its quit
// signals blocked from the first step of its run (the threads it makes keep them blocked for
// good), and a blocked signal stays blocked across exec: a program started from one of those
// threads would never see a SIGTERM. A forked child calls this right before exec; it is
// async-signal-safe. The handlers need nothing here: exec sets caught signals back to their
// default, and a signal that was ignored when the launcher was started stays ignored, as whoever
// started it asked.
#pragma once

#ifndef _WIN32
#include <signal.h>

namespace vellora {

inline void clear_signal_mask_for_exec() noexcept {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace vellora
#endif
