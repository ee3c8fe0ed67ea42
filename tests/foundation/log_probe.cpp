// A small program that sets the logger up the way start-up does, logs, drains and ends, so the
// tests see the real file and console outputs of a real process.
//   log_probe <folder> sample        a few lines of every shape
//   log_probe <folder> burst <n>     n lines as fast as possible; prints the dropped count on stderr
//   log_probe <folder> frontend <file>  each line of <file>, in hexadecimal, as a page's console
//                                    message at Info, through the console bridge's entry point
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "delog/delog.hpp"
#include "logging/log_output.hpp"

using namespace vellora_launcher;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (auto r = logging::install(argv[1]); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 3;
  }
  std::string mode = argv[2];
  if (mode == "sample") {
    logging::info("vellora_launcher", "Application exited with code: 0");
    logging::warn("vellora_launcher::migration", "Duplicate event 'splash-ready' ignored");
    logging::error("vellora_launcher::cmd", "copy failed", {{"path", std::string("C:\\Users\\a \"b\"")}, {"tries", std::int64_t(3)}});
    logging::info("vellora_launcher", "first line\nsecond line");
    logging::info("vellora_launcher", "hidden origin", {{"log.file", std::string("x.rs")}});
    logging::emit(logging::Level::Debug, "vellora_launcher", "never written");
  } else if (mode == "frontend" && argc > 3) {
    std::ifstream in(argv[3]);
    for (std::string hex; std::getline(in, hex);) {
      std::string message;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) message.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      delog::log_frontend(delog::LogLevel::Info, message);
    }
  } else if (mode == "burst") {
    long n = std::strtol(argv[3], nullptr, 10);
    for (long i = 0; i < n; i++) logging::info("t", "line " + std::to_string(i));
    std::fprintf(stderr, "emitted\n");
    std::fflush(stderr);
    std::fprintf(stderr, "dropped %llu\n", static_cast<unsigned long long>(logging::dropped_lines()));
    std::fflush(stderr);
  }
  bool ok = logging::drain(std::chrono::seconds(60));
  return ok ? 0 : 4;
}
