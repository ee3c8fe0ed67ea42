// The long-running process of the Windows tests (what /bin/sleep is on Linux): sleeps for the
// number of seconds given.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::Sleep(static_cast<DWORD>(argc > 1 ? std::atoi(argv[1]) : 600) * 1000);
  return 0;
}
