// The small services: app information, resources, the unsupported ones, the link opener's scheme
// rule and the restart's wait for the old process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>

#include "manifest/manifest.hpp"
#include "shell/services/basic_services.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/shell_service.hpp"
#include "shell/services/spawn_detached.hpp"
#include "cmd/spawn.hpp"
#include "common/exec_signals.hpp"
#include "support.hpp"

using namespace svc_test;
namespace services = vellora_launcher::shell::services;
namespace manifest = vellora_launcher::manifest;

namespace {

TEST(svc_App, AnswersFromTheManifest) {
  auto m = manifest::build_app_manifest();
  auto app = services::make_app_service(&m);
  auto ctx = context();
  struct Case {
    const char* command;
    json answer;
  } cases[] = {{"name", "Vellora"}, {"version", "2.1.10"}, {"identifier", "com.vellora.launcher"},
               {"bundle_type", "msi"}};
  for (const auto& c : cases) {
    auto r = call(app, ctx, c.command, json::object());
    ASSERT_TRUE(r.ok()) << c.command << ": " << r.error();
    EXPECT_EQ(*r, c.answer) << c.command;
  }
  auto other = call(app, ctx, "register_listener", json::object());
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "plugin:app|register_listener is not supported on this platform");
}

TEST(svc_Unsupported, EveryCommandNamesItsKey) {
  auto fs = services::make_unsupported_service("fs");
  auto ctx = context();
  auto r = call(fs, ctx, "scope-app-index", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "plugin:fs|scope-app-index is not supported on this platform");
}

TEST(svc_Resources, CloseReleasesAHandleOnce) {
  struct Probe : services::Resource {
    int* closed;
    explicit Probe(int* c) : closed(c) {}
    void close() override { ++*closed; }
  };
  int closed = 0;
  auto rid = services::resources().add(std::make_shared<Probe>(&closed));
  auto res = services::make_resources_service();
  auto ctx = context();
  EXPECT_TRUE(call(res, ctx, "close", {{"rid", rid}}).ok());
  EXPECT_EQ(closed, 1);
  auto again = call(res, ctx, "close", {{"rid", rid}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "invalid resource id " + std::to_string(rid));
  EXPECT_EQ(closed, 1);
}

TEST(svc_ShellOpen, OnlyWebMailAndPhoneAddressesLeave) {
  for (auto ok : {"http://example.com/", "https://example.com/a?b#c", "mailto:a@example.com", "tel:+4912345",
                  "HTTPS://EXAMPLE.COM/"})
    EXPECT_TRUE(services::check_open_scheme(ok).ok()) << ok;
  for (auto bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/", "vellora://localhost/",
                   "data:text/html,x", "/relative", "", "xdg-open"}) {
    auto r = services::check_open_scheme(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "Not allowed to open " + std::string(bad) +
                             ": only http, https, mailto and tel addresses are opened");
  }
  // A refused address never reaches the opener.
  TempDir dir;
  auto marker = dir.path / "ran";
  auto opener = dir.path / "opener.sh";
  write_file(opener, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  auto shell = services::make_shell_service(opener.string());
  auto ctx = context();
  EXPECT_FALSE(call(shell, ctx, "open", {{"path", "file:///etc/passwd"}}).ok());
  EXPECT_TRUE(call(shell, ctx, "open", {{"path", "https://example.com/"}}).ok());
  for (int i = 0; i < 3000 && !fs::exists(marker); i++) usleep(10000);
  EXPECT_TRUE(fs::exists(marker));
}

// The restarted copy starts only once the old process has ended, so it never meets the old one's
// single-instance guard.
TEST(svc_Process, RestartWaitsForTheOldProcessToEnd) {
  TempDir dir;
  auto marker = dir.path / "started";
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t old = fork();
  if (old == 0) {
    close(go[1]);
    auto r = services::spawn_after_exit("/bin/sh", {"-c", "touch '" + marker.string() + "'"});
    char c;
    (void)!read(go[0], &c, 1);  // lives until the test lets it end
    _exit(r.ok() ? 0 : 3);
  }
  close(go[0]);
  // While the old process lives, the new one waits: give it every chance to start too early.
  for (int i = 0; i < 50; i++) {
    usleep(10000);
    ASSERT_FALSE(fs::exists(marker)) << "the new copy started while the old one was alive";
  }
  close(go[1]);
  int status = 0;
  waitpid(old, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 3000 && !fs::exists(marker); i++) usleep(10000);
  EXPECT_TRUE(fs::exists(marker));

  auto missing = services::spawn_after_exit((dir.path / "nothing").string(), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("failed to restart"), std::string::npos);
}

// The launcher holds its quit signals blocked, and its threads keep them so; a blocked signal
// stays blocked across exec. Every way the launcher starts a program gives it an empty mask, and
// the signals ignored as the launcher was started, no more (SIGPIPE, which the libraries ignore,
// back to its default).
TEST(svc_Process, AStartedProgramGetsNoBlockedSignals) {
  struct Starter {
    const char* name;
    std::function<vellora::Result<void>(const std::vector<std::string>&)> start;
    bool after_exit;  // the program starts only once the starting process has ended
  };
  const Starter starters[] = {
      {"the opener's start", [](const std::vector<std::string>& argv) { return services::spawn_detached(argv); },
       false},
      {"the restart",
       [](const std::vector<std::string>& argv) {
         return services::spawn_after_exit(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
       },
       true},
      {"an application's start",
       [](const std::vector<std::string>& argv) {
         return vellora_launcher::cmd::spawn_detached(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                                                      false);
       },
       false},
  };
  const auto masks = [](const fs::path& status) {
    std::map<std::string, std::string> out;
    std::ifstream in(status);
    for (std::string l; std::getline(in, l);)
      if (l.rfind("SigBlk:", 0) == 0 || l.rfind("SigIgn:", 0) == 0) out[l.substr(0, 6)] = l.substr(l.find_first_not_of(" \t", 7));
    return out;
  };
  const auto own = masks("/proc/self/status");
  for (const auto& s : starters) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    const auto out = dir.path / "status";
    // cp copies its own status (a shell would not do: it clears its mask as it starts).
    const std::vector<std::string> argv{"/bin/cp", "/proc/self/status", out.string()};
    pid_t starter = fork();
    if (starter == 0) {
      // As in the launcher: its start notes what it was started with, the libraries ignore
      // SIGPIPE, and its threads have the quit signals blocked.
      vellora::note_start_dispositions();
      signal(SIGPIPE, SIG_IGN);
      sigset_t quit;
      sigemptyset(&quit);
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quit, sig);
      pthread_sigmask(SIG_BLOCK, &quit, nullptr);
      _exit(s.start(argv).ok() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The program writes its file (in one write) and ends; it is not ours to wait for.
    const auto written = [&] {
      std::error_code ec;
      return fs::file_size(out, ec) > 0 && !ec;
    };
    for (int i = 0; i < 6000 && !written(); i++) usleep(10000);
    ASSERT_TRUE(written()) << "the program did not run";
    auto got = masks(out);
    EXPECT_EQ(got["SigBlk"], "0000000000000000");
    EXPECT_EQ(got["SigIgn"], own.at("SigIgn"));
  }
}

}  // namespace
