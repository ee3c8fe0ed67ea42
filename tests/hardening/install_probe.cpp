// A process that runs the launcher's own command bodies the way the dispatcher's tasks do, for
// the crash-safety test to kill with SIGKILL wherever it happens to be. It prints each log line
// of the commands as it is made ("log <line>"), so the test knows how far it got, and "ack <n>"
// once the n-th credential update has been answered.
//   install_probe install <url> <new version> <current version or ->
//   install_probe race <url> <new version> <current version or ->   (plus credential updates)
//   install_probe read                   (what the next start does: its tidying, then a read)
//   install_probe killed-write        (a credential update killed between its temporary file
//                                      and the rename that would replace config.json)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "cmd/cmd_log.hpp"
#include "cmd/commands.hpp"
#include "cmd/config_store.hpp"
#include "cmd/install.hpp"
#include "cmd/store_hooks.hpp"
#include "paths/paths.hpp"

using namespace vellora_launcher;

namespace {

void say(const std::string& line) {
  std::string out = line + "\n";
  // One write per line: the test reads whole lines even when the process dies mid-run.
  (void)!::write(1, out.data(), out.size());
}

class NoWindows : public shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view, const nlohmann::ordered_json&) override { return vellora::Ok(); }
  bool has_window(std::string_view) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  cmd::set_log_observer([](cmd::LogLevel, const std::string& m) {
    std::string first = m.substr(0, m.find('\n'));
    say("log " + first);
  });
  if (mode == "read") {
    // The start-up's tidying, then the page's first read.
    cmd::recover_interrupted_installs();
    cmd::tidy_config_leftovers(data_root());
    auto r = cmd::read_config_command();
    say(r ? "done" : "error " + r.error());
    return r ? 0 : 1;
  }
  if (mode == "killed-write") {
    cmd::store_hooks::before_rename = [] { ::kill(::getpid(), SIGKILL); };
    auto r = cmd::update_config_credentials("access-killed", "id-killed", 1, 1);
    say(r ? "done" : "error " + r.error());
    return 1;
  }
  if ((mode != "install" && mode != "race") || argc < 5) return 2;
  const std::string url = argv[2], version = argv[3];
  std::optional<std::string> current;
  if (std::strcmp(argv[4], "-") != 0) current = argv[4];

  std::atomic<bool> installing{true};
  std::thread creds;
  if (mode == "race") {
    // The other page: sign-in renewals, one after the other, while the installation runs.
    creds = std::thread([&] {
      for (std::uint64_t n = 1; installing || n < 3; n++) {
        auto r = cmd::update_config_credentials("access-" + std::to_string(n), "id-" + std::to_string(n), n,
                                                static_cast<std::int64_t>(n));
        if (!r) {
          say("error credentials " + r.error());
          std::_Exit(1);
        }
        say("ack " + std::to_string(n));
      }
    });
  }
  NoWindows windows;
  auto r = cmd::install_app(windows, url, "Kestril", version, current);
  installing = false;
  if (creds.joinable()) creds.join();
  say(r ? "done" : "error " + r.error());
  return r ? 0 : 1;
}
