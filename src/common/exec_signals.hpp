// The signal state that the launcher was started with, and what a program that the launcher
// starts gets of it.
//
// A signal that was ignored when the launcher was started (`nohup`; a script's background job
// has SIGINT ignored) stays ignored, for the launcher and for what it starts, as whoever started
// it asked. What the launcher itself changed is undone for a started program: it holds its quit
// signals blocked from its first step (the threads it makes keep them blocked for good) and a
// blocked signal stays blocked across exec; and the libraries ignore SIGPIPE. Caught signals need
// nothing: exec sets them back to their default.
#pragma once

#ifndef _WIN32
#include <signal.h>

namespace vellora {

// The signals whose disposition at start matters to us.
inline constexpr int kNotedSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

struct StartDispositions {
  bool noted = false;
  bool ignored[NSIG] = {};
};
inline StartDispositions g_start_dispositions;

// Notes which of them were ignored; only the first call counts. The first step of the program,
// before anything of ours (or of a library) changes them.
inline void note_start_dispositions() noexcept {
  if (g_start_dispositions.noted) return;
  for (int s : kNotedSignals) {
    struct sigaction current {};
    g_start_dispositions.ignored[s] = sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  }
  g_start_dispositions.noted = true;
}

// Whether `signal` was ignored at start (before anything noted it: whether it is ignored now).
inline bool ignored_at_start(int signal) noexcept {
  if (g_start_dispositions.noted) return g_start_dispositions.ignored[signal];
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A forked child calls this right before exec; it is async-signal-safe.
inline void reset_signals_for_exec() noexcept {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!ignored_at_start(SIGPIPE)) signal(SIGPIPE, SIG_DFL);
}

}  // namespace vellora
#endif
