// Runs the host's nine listeners against a display-less application with the real logger and the
// shell's event bus, so the tests read the real log file of a real process.
//   host_listeners_probe <log folder> [--fail-hide=L] [--fail-show=L] [--without=L] [--wait=OP]
//                        [--threads] <event>...
// Each event is emitted the way a page's emit arrives (one thread per emit; with --threads all at
// once). Prints every recorded operation as "OP <text>" and ends after the log is drained.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/handshake.hpp"
#include "logging/log_output.hpp"
#include "host/setup.hpp"
#include "test_app.hpp"

using namespace vellora_launcher;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (auto r = logging::install(argv[1]); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 3;
  }
  std::set<std::string> labels = {"splash_window", "migration_window", "main"};
  std::set<std::string> fail_hide, fail_show;
  std::vector<std::string> events, waits;
  bool parallel = false;
  for (int i = 2; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--fail-hide=", 0) == 0) fail_hide.insert(a.substr(12));
    else if (a.rfind("--fail-show=", 0) == 0) fail_show.insert(a.substr(12));
    else if (a.rfind("--without=", 0) == 0) labels.erase(a.substr(10));
    else if (a.rfind("--wait=", 0) == 0) waits.push_back(a.substr(7));
    else if (a == "--threads") parallel = true;
    else events.push_back(a);
  }
  vellora_test::TestApp app(labels);
  app.fail_hide = fail_hide;
  app.fail_show = fail_show;
  app.manage(std::make_shared<SharedWindowReady>());

  auto setup = setup_event_listeners(app);
  std::printf("SETUP %s\n", setup ? "ok" : setup.error().c_str());

  std::vector<std::thread> threads;
  for (const auto& e : events) {
    threads.emplace_back([&app, e] { (void)app.emit(e, nullptr); });
    if (!parallel) {
      threads.back().join();
      threads.pop_back();
    }
  }
  for (auto& t : threads) t.join();
  for (const auto& w : waits) app.wait_for(w);
  for (const auto& op : app.ops()) std::printf("OP %s\n", op.c_str());
  std::fflush(stdout);
  bool drained = logging::drain(std::chrono::seconds(60));
  // Listeners may still be finishing on runtime threads; end without tearing the app down under them.
  std::_Exit(drained ? 0 : 4);
}
