// Installs one archive through install_app (download from the given address, unpack, record)
// into a fresh ProgramData and prints the seconds it took and the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmd/commands.hpp"

namespace {
class CountingSink : public vellora_launcher::shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view, const nlohmann::json&) override {
    events++;
    return vellora::Ok();
  }
  bool has_window(std::string_view) override { return true; }
  int events = 0;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <ProgramData folder>\n", argv[0]);
    return 2;
  }
  ::setenv("ProgramData", argv[2], 1);
  if (auto r = vellora_launcher::cmd::write_default_config(); !r) {
    std::fprintf(stderr, "write_default_config: %s\n", r.error().c_str());
    return 1;
  }
  CountingSink sink;
  auto start = std::chrono::steady_clock::now();
  auto r = vellora_launcher::cmd::install_app(sink, argv[1], "Kestril", "1.0.0", std::nullopt);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "install_app: %s\n", r.error().c_str());
    return 1;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld %d\n", secs, ru.ru_maxrss, sink.events);
  return 0;
}
