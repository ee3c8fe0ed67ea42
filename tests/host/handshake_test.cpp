// The start-up handshake and the routing, run by the real listeners in a probe process against
// real folders; the log file and the recorded window operations and emits are the evidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "probe_util.hpp"

using namespace vellora_test;

namespace {

// Evidence of one probe process: its raw output, its log file as parsed lines, and `ops`, the
// recorded window operations and emits in the order the probe printed them.
struct Run {
  Outcome outcome;
  std::vector<LogLine> log;
  std::vector<std::string> ops;

  // Matches the whole text, so a refused operation, recorded as "hide main failed", does not count
  // as "hide main".
  int ops_of(const std::string& op) const { return static_cast<int>(std::count(ops.begin(), ops.end(), op)); }
  int lines_of(const std::string& message) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](auto& l) { return l.message == message; }));
  }
  // Index of the first log line with this message, or -1.
  int at(const std::string& message) const {
    // -1 is lower than any real index, so an order comparison alone does not prove that a line
    // exists; check for >= 0 before comparing or indexing with the result.
    for (size_t i = 0; i < log.size(); i++)
      if (log[i].message == message) return static_cast<int>(i);
    return -1;
  }
  // "ok", or the error text with which the set-up failed. Empty when the probe ended before it
  // printed its SETUP line, as it does when the logger cannot be installed.
  std::string setup() const {
    for (auto& l : outcome.out)
      if (l.rfind("SETUP ", 0) == 0) return l.substr(6);
    return "";
  }
  std::string dump() const {
    std::string s;
    for (auto& o : outcome.out) s += o + "\n";
    for (auto& l : log) s += l.level + " " + l.target + ": " + l.message + "\n";
    return s;
  }
};

// A data folder of our own: ProgramData and the program folder point into it.
struct Machine {
  TempDir dir;
  fs::path data_root() const { return dir.path / "Vellora"; }
  fs::path marker() const { return data_root() / ".brackwold_migration_complete"; }
  // The earlier launcher is recognised by this folder, which lies beside the data root and not
  // inside it.
  void earlier_launcher() const { fs::create_directories(dir.path / "Brackwold"); }
  void marker_file() const {
    fs::create_directories(data_root());
    // An empty file is enough. The call to flush() also makes this an expression: without it, the
    // statement would declare a function named `marker` and create nothing.
    std::ofstream(marker()).flush();
  }

  // Runs the probe to its end and only then reads the log. The probe drains its logger before it
  // exits and ends with status 4 if that fails, so at status 0 the log is complete.
  Run probe(const std::vector<std::string>& args) const {
    // The line goes through a shell, so paths and arguments are quoted; an argument such as
    // "--wait=emit main-start" has a space and must arrive as one. LISTENERS_PROBE is a string
    // literal joined in at compile time. The variables are set for the probe alone, not for this
    // process.
    std::string cmd = "env NO_COLOR=1 ProgramData=" + quote(dir.path.string()) +
                      " PROGRAMFILES=" + quote((dir.path / "Program Files").string()) + " " LISTENERS_PROBE " " +
                      quote((dir.path / "logs").string());
    for (auto& a : args) cmd += " " + quote(a);
    Run r;
    r.outcome = run(cmd, {dir.path / "logs" / "Vellora.log"});
    r.log = read_log(dir.path / "logs" / "Vellora.log");
    for (auto& l : r.outcome.out)
      if (l.rfind("OP ", 0) == 0) r.ops.push_back(l.substr(3));
    return r;
  }
};

const std::string kAllReady = "[event::ready_check] All windows ready.";

}  // namespace

TEST(host_Handshake, EveryOrderOfTheReadyEventsGivesOneAppWindowsReady) {
  // Must start in alphabetical order: next_permutation returns false after the last permutation,
  // so any other start would skip some orders. The count at the end confirms that all 3! = 6 were
  // run.
  std::array<std::string, 3> order = {"main-ready", "migration-ready", "splash-ready"};
  const std::map<std::string, std::string> line = {{"splash-ready", "[splash_win] Event: splash-ready"},
                                                   {"migration-ready", "[migration_win] Event: migration-ready"},
                                                   {"main-ready", "[main_win] Event: main-ready"}};
  int orders = 0;
  do {
    orders++;
    Machine m;
    // Without --threads the probe joins each emitting thread before it starts the next, so the log
    // has to show the events in the order given here.
    auto r = m.probe({order[0], order[1], order[2]});
    SCOPED_TRACE(order[0] + ", " + order[1] + ", " + order[2] + "\n" + r.dump());
    ASSERT_EQ(r.outcome.status, 0);
    EXPECT_EQ(r.lines_of(kAllReady), 1);
    EXPECT_EQ(r.ops_of("emit app-windows-ready"), 1);
    EXPECT_EQ(r.ops_of("emit splash-start"), 1);
    // The three ready lines in arrival order, then the check, then the two splash lines.
    std::vector<int> pos = {r.at(line.at(order[0])), r.at(line.at(order[1])), r.at(line.at(order[2])), r.at(kAllReady),
                            r.at("[splash_win.event] 'app-windows-ready'"), r.at("[splash_win.event] 'splash-start'")};
    // A missing line gives -1, which could still pass the sorted check from the front of the list.
    for (int p : pos) EXPECT_GE(p, 0);
    EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end()));
    EXPECT_EQ(pos[3], pos[2] + 1) << "the check's line comes right after the third ready line";
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 6);
}

TEST(host_Handshake, ReadyEventsOnThreadsAtOnceStillGiveOneAppWindowsReady) {
  Machine m;
  // Events that arrive during another delivery are carried on by a worker: wait for the last one.
  auto r = m.probe({"--threads", "--wait=emit splash-start", "splash-ready", "migration-ready", "main-ready"});
  ASSERT_EQ(r.outcome.status, 0) << r.dump();
  // Only counts are checked, because the arrival order of the three events differs from run to
  // run.
  EXPECT_EQ(r.lines_of(kAllReady), 1) << r.dump();
  EXPECT_EQ(r.ops_of("emit app-windows-ready"), 1) << r.dump();
  EXPECT_EQ(r.ops_of("emit splash-start"), 1) << r.dump();
}

TEST(host_Handshake, ARepeatedReadyEventOnlyWarns) {
  Machine m;
  // Three events, but from two pages only: a check that counted arrivals instead of distinct
  // events would take this for all three being ready.
  auto r = m.probe({"splash-ready", "splash-ready", "migration-ready"});
  ASSERT_EQ(r.outcome.status, 0) << r.dump();
  // Asserted, not expected, because the index is used on the log next, and -1 would read outside
  // it.
  ASSERT_EQ(r.lines_of("Duplicate event 'splash-ready' ignored"), 1) << r.dump();
  EXPECT_EQ(r.log[r.at("Duplicate event 'splash-ready' ignored")].level, "WARN");
  EXPECT_EQ(r.lines_of("[splash_win] Event: splash-ready"), 1);
  EXPECT_EQ(r.lines_of(kAllReady), 0) << "two pages ready: the splash page waits";
  EXPECT_EQ(r.ops_of("emit app-windows-ready"), 0);

  Machine all;
  // Here the repeat comes after the check has already succeeded, and must not set it off a second
  // time.
  auto again = all.probe({"splash-ready", "migration-ready", "main-ready", "main-ready"});
  EXPECT_EQ(again.lines_of(kAllReady), 1) << again.dump();
  EXPECT_EQ(again.ops_of("emit app-windows-ready"), 1);
  EXPECT_EQ(again.lines_of("Duplicate event 'main-ready' ignored"), 1);
}

TEST(host_Handshake, AnEarlyAppWindowsReadyFromAPageGivesSplashStartOnce) {
  Machine m;
  // The page's own app-windows-ready already brings splash-start, with only one window ready. When
  // main-ready completes the three, the host still emits its app-windows-ready; that second one is
  // recorded as an emit but ignored as a duplicate, so splash-start is not sent again.
  auto r = m.probe({"splash-ready", "app-windows-ready", "migration-ready", "main-ready"});
  ASSERT_EQ(r.outcome.status, 0) << r.dump();
  EXPECT_EQ(r.ops_of("emit splash-start"), 1) << r.dump();
  EXPECT_EQ(r.lines_of(kAllReady), 1);
  EXPECT_EQ(r.ops_of("emit app-windows-ready"), 2) << "the page's and the host's";
  EXPECT_EQ(r.lines_of("Duplicate event 'app-windows-ready' ignored"), 1);
  EXPECT_LT(r.at("[splash_win.event] 'splash-start'"), r.at(kAllReady)) << "splash-start went out with the page's event";
}

TEST(host_Handshake, StartEventsAgainOnlyWarn) {
  Machine m;
  // No ready event comes first: the start listeners answer without the handshake.
  auto r = m.probe({"splash-start", "splash-start", "main-start", "main-start"});
  EXPECT_EQ(r.lines_of("[splash_win.event] 'splash-start'"), 1) << r.dump();
  EXPECT_EQ(r.lines_of("[main_win] Event: 'main-start'"), 1);
  EXPECT_EQ(r.lines_of("Duplicate event 'splash-start' ignored"), 1);
  EXPECT_EQ(r.lines_of("Duplicate event 'main-start' ignored"), 1);
}

TEST(host_SetupListeners, HidesAllRegistersTheNineInOrderAndShowsTheSplash) {
  Machine m;
  // No events are given, so the operations are those of the set-up alone. The refused hide must be
  // logged without ending the set-up: the hide of main and all the listeners still follow it.
  auto r = m.probe({"--fail-hide=migration_window"});
  EXPECT_EQ(r.setup(), "ok") << r.dump();
  std::vector<std::string> want = {
      "hide splash_window",
      "hide migration_window failed",
      "hide main",
      "listen splash_window splash-ready",
      "listen migration_window migration-ready",
      "listen main main-ready",
      "listen splash_window app-windows-ready",
      "listen splash_window splash-start",
      "listen splash_window splash-finished",
      "listen migration_window migration-start",
      "listen migration_window migration-finished",
      "listen main main-start",
      "show splash_window",
  };
  EXPECT_EQ(r.ops, want) << r.dump();
  ASSERT_GE(r.at("Failed to hide migration window: the window system refused to hide 'migration_window'"), 0)
      << r.dump();
  ASSERT_GE(r.at("Failed to hide migration window: the window system refused to hide 'migration_window'"), 0);
  EXPECT_EQ(r.log[r.at("Failed to hide migration window: the window system refused to hide 'migration_window'")].level,
            "ERROR");
}

TEST(host_SetupListeners, AMissingWindowOrAnInvisibleSplashFailsTheSetUp) {
  struct Case {
    std::string flag, error;
    std::vector<std::string> ops;
  };
  // The empty lists require that all three windows are looked up before the first hide, so a
  // missing one leaves the others untouched.
  const Case cases[] = {
      {"--without=main", "Main window not found", {}},
      {"--without=splash_window", "Splash window not found", {}},
      {"--without=migration_window", "Migration window not found", {}},
  };
  for (const auto& c : cases) {
    Machine m;
    auto r = m.probe({c.flag});
    EXPECT_EQ(r.setup(), c.error) << r.dump();
    EXPECT_EQ(r.ops, c.ops) << c.flag << ": nothing is hidden or registered";
  }
  Machine m;
  auto r = m.probe({"--fail-show=splash_window"});
  EXPECT_EQ(r.setup(), "the window system refused to show 'splash_window'") << r.dump();
  // Showing the splash window is the last step of the set-up, so its failure comes after every
  // registration and undoes none.
  EXPECT_EQ(r.ops_of("listen main main-start"), 1) << "the listeners stay registered";
  EXPECT_GE(r.at("Failed to show splash window: the window system refused to show 'splash_window'"), 0) << r.dump();
}

// ---------------------------------------------------------------- routing

namespace {
// The other two constants are built from this one, so it must be defined before them. It is also a
// complete message by itself: lookups compare whole messages and do not find it inside the longer
// ones.
const std::string kHead = "[splash_win] Event: splash-finished";
const std::string kToMain = kHead + " No need to migrate -> emit('main-start')";
const std::string kToMigration = kHead + " Migration is needed -> emit('migration-start')";
}  // namespace

TEST(host_Routing, TheMarkerAndTheEarlierLauncherDecideTheRoute) {
  struct Case {
    const char* name;
    bool marker_file, marker_folder, earlier;
    // The expected route. In each row it equals `earlier && !marker_file`: the marker wins over an
    // earlier launcher, and a folder with the marker's name does not count as a marker.
    bool migrate;
  };
  const Case cases[] = {
      {"marker present, earlier launcher still there", true, false, true, false},
      {"no marker, no earlier launcher", false, false, false, false},
      {"no marker, earlier launcher present", false, false, true, true},
      {"a folder named like the marker, no earlier launcher", false, true, false, false},
      {"a folder named like the marker, earlier launcher present", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (c.marker_file) m.marker_file();
    if (c.marker_folder) fs::create_directories(m.marker());
    if (c.earlier) m.earlier_launcher();
    auto r = m.probe({"splash-finished"});
    ASSERT_EQ(r.outcome.status, 0) << r.dump();
    EXPECT_GE(r.at(kHead), 0) << r.dump();
    EXPECT_LT(r.at(kHead), r.at(kHead + " Hiding splash window"));
    EXPECT_EQ(r.ops_of("hide splash_window"), 2) << "once by the set-up, once by the routing";
    std::string label = c.migrate ? "migration_window" : "main";
    std::string event = c.migrate ? "migration-start" : "main-start";
    EXPECT_GE(r.at(c.migrate ? kToMigration : kToMain), 0) << r.dump();
    EXPECT_EQ(r.at(c.migrate ? kToMain : kToMigration), -1);
    EXPECT_EQ(r.ops_of("show " + label), 1) << r.dump();
    EXPECT_EQ(r.ops_of("focus " + label), 1);
    EXPECT_EQ(r.ops_of("emit " + event), 1);
    // Decision, show, focus, emit: the window is already visible and focused when its page is sent
    // the start event.
    std::vector<int> pos = {r.at(c.migrate ? kToMigration : kToMain),
                            r.at("[show_focus_emit] Window '" + label + "' shown"),
                            r.at("[show_focus_emit] Focus set on window '" + label + "'"),
                            r.at("[show_focus_emit] Event '" + event + "' emitted to window '" + label + "'")};
    for (int p : pos) {
      ASSERT_GE(p, 0) << r.dump();
    }
    EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end()));
    EXPECT_EQ(r.log[pos[1]].target, "vellora_launcher::apputils");
    // Not checked the other way round: on the migration route main-start may rightly follow, once
    // the migration has finished.
    if (!c.migrate) {
      EXPECT_EQ(r.ops_of("emit migration-start"), 0);
    }
  }
}

TEST(host_Routing, TheMigrationRouteEndsInTheMainWindow) {
  Machine m;
  m.earlier_launcher();
  // The migration can go on after the emit of splash-finished has returned. The wait keeps the
  // probe from printing its operations until main-start, the end of the route, is recorded.
  auto r = m.probe({"--wait=emit main-start", "splash-finished"});
  ASSERT_EQ(r.outcome.status, 0) << r.dump();
  EXPECT_EQ(r.lines_of("[migration_win] Event: 'migration-start'"), 1) << r.dump();
  EXPECT_EQ(r.lines_of("[migration_win] Event: 'migration-finished'"), 1) << r.dump();
  EXPECT_EQ(r.ops_of("show migration_window"), 1);
  EXPECT_EQ(r.ops_of("hide migration_window"), 2) << "set-up, then the end of the migration";
  EXPECT_EQ(r.ops_of("show main"), 1);
  // It has to be a regular file, since a folder of that name would send the next start through the
  // migration again.
  EXPECT_TRUE(fs::is_regular_file(m.marker())) << "the migration leaves its marker";
}

TEST(host_Routing, ARepeatedSplashFinishedDoesNotRouteAgain) {
  Machine m;
  auto r = m.probe({"splash-finished", "splash-finished"});
  EXPECT_EQ(r.lines_of("Duplicate event 'splash-finished' ignored"), 1) << r.dump();
  EXPECT_EQ(r.ops_of("show main"), 1);
  EXPECT_EQ(r.ops_of("emit main-start"), 1);
}

TEST(host_Routing, AFailedHideIsLoggedAndTheRouteStillTaken) {
  Machine m;
  // The flag holds for the whole run, so the set-up's hide is refused too; the splash-finished
  // prefix in the expected message picks out the routing's own failure.
  auto r = m.probe({"--fail-hide=splash_window", "splash-finished"});
  EXPECT_GE(r.at(kHead + " Failed to hide splash window: the window system refused to hide 'splash_window'"), 0)
      << r.dump();
  EXPECT_EQ(r.ops_of("emit main-start"), 1);
}
