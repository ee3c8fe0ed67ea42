#include "shell/quit_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include "common/exec_signals.hpp"

namespace vellora_launcher::shell::quit_signals {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t all_three() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void hold() {
  // What whoever started us asked for is read once, before anything of ours changes it.
  vellora::note_start_dispositions();
  sigset_t set = all_three();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::vector<int> to_handle() {
  std::vector<int> out;
  for (int s : kSignals)
    if (!vellora::ignored_at_start(s)) out.push_back(s);
  return out;
}

void release() {
  sigset_t set = all_three();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace vellora_launcher::shell::quit_signals
