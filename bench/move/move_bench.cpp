// vellora-move-bench <source> <destination>: moves the tree through the migration's folder move,
// with its per-file reports going to a sink that counts them; prints seconds and reports sent.
#include <chrono>
#include <cstdio>

#include "counting_sink.hpp"
#include "fsutils/move.hpp"
#include "migration/progress.hpp"

using vellora_bench::CountingSink;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <source> <destination>\n", argv[0]);
    return 2;
  }
  CountingSink sink;
  vellora_launcher::migration::Progress progress;
  auto t0 = std::chrono::steady_clock::now();
  auto r = vellora_launcher::fsutils::move_dir_with_progress(argv[1], argv[2], progress, sink);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  if (!r) {
    std::fprintf(stderr, "move failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("%.6f %ld\n", took.count(), sink.events);
  return 0;
}
