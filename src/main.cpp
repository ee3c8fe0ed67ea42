#include "host/run.hpp"

int main() { vellora_launcher::run(); }
