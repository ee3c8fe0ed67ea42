/*
 * Passes control to run(); once that returns, the exit status is 0.
 */
#include "host/run.hpp"
#include "shell/quit_signals_at_load.hpp"

int main() { vellora_launcher::run(); }
