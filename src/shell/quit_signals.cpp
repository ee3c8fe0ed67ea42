#include "shell/quit_signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace vellora_launcher::shell::quit_signals {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_held{false};
bool g_ignored[sizeof kSignals / sizeof kSignals[0]] = {};

bool ignored_now(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t all_three() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

}  // namespace

void hold() {
  // What whoever started us asked for is read once, before anything of ours changes it.
  if (!g_held.exchange(true))
    for (std::size_t i = 0; i < std::size(kSignals); i++) g_ignored[i] = ignored_now(kSignals[i]);
  sigset_t set = all_three();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::vector<int> to_handle() {
  std::vector<int> out;
  for (std::size_t i = 0; i < std::size(kSignals); i++)
    if (!(g_held ? g_ignored[i] : ignored_now(kSignals[i]))) out.push_back(kSignals[i]);
  return out;
}

void release() {
  sigset_t set = all_three();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace vellora_launcher::shell::quit_signals
