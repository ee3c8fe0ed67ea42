// The real program under a display: single instance with two real processes, and commands sent
// from real pages through the injected internals.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "host/git_version.hpp"
#include "probe_util.hpp"
#include "support/fifo_hold.hpp"

// Two calls of Xlib, declared here: its header's macros (None, Bool, Status) clash with GoogleTest's.
extern "C" {
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
}

using namespace vellora_test;
using vellora_launcher::kGitVersion;
using json = nlohmann::ordered_json;

namespace {

bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// A copy of the probe whose standard output we read line by line, bounded: one that stalls fails
// the test with the stacks of it and its web processes and the tail of `log`.
struct Child : BoundedChild {
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log,
        std::chrono::seconds bound = kProgramBound)
      : BoundedChild(argv, env, Output::Pipe, bound, {log}) {}
  std::optional<std::string> line_starting(const std::string& prefix) {
    while (auto l = line())
      if (l->rfind(prefix, 0) == 0) return l;
    return std::nullopt;
  }
};

struct Env {
  TempDir dir;
  std::vector<std::string> vars() const {
    return {"NO_COLOR=1", "NO_AT_BRIDGE=1", "ProgramData=" + dir.path.string(), "XDG_DATA_HOME=" + (dir.path / "xdg-data").string(),
            "XDG_CACHE_HOME=" + (dir.path / "xdg-cache").string(), "PROGRAMFILES=" + (dir.path / "pf").string()};
  }
  fs::path log() const { return dir.path / "Vellora" / "logs" / "Vellora.log"; }
  fs::path root() const { return dir.path / "Vellora"; }
};

// Runs the data-folder probe: what each command answered the page in the main window.
std::optional<json> data_folder_commands(const Env& env) {
  Child app({APP_PROBE, "data-folder"}, env.vars(), env.log());
  std::optional<json> result;
  while (auto l = app.line())
    if (l->rfind("RESULT main ", 0) == 0) result = json::parse(l->substr(12));
  EXPECT_EQ(app.wait(), 0);
  return result;
}

// Holds the data root's lock in the place of a copy that the single-instance guard does not see.
struct HeldLock {
  explicit HeldLock(const fs::path& root) {
    fs::create_directories(root);
    fd = open((root / ".instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd); }
  int fd = -1;
};

const std::string kRefusal = "Another copy of the launcher is using the data folder";

}  // namespace

TEST(host_SingleInstance, TheSecondCopyHandsOverAndEndsWithZero) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child first({APP_PROBE, "single"}, env.vars(), env.log());
  ASSERT_TRUE(first.line_starting("UP")) << "the first copy did not come up";

  const std::string tricky = R"(C:\Users\a "b")";
  // Without a mode word the probe adds nothing to the start-up: its arguments are all the guard reports.
  Child second({APP_PROBE, tricky, "plain"}, env.vars(), env.log());
  std::vector<std::string> second_out;
  while (auto l = second.line()) second_out.push_back(*l);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(second_out.empty()) << "the second copy set nothing up: " << second_out.front();

  auto single = first.line_starting("SINGLE ");
  ASSERT_TRUE(single);
  auto payload = json::parse(single->substr(7));
  EXPECT_EQ(payload["args"], json::array({tricky, "plain"})) << "unescaped in the event";
  EXPECT_EQ(payload["cwd"], fs::current_path().string());
  EXPECT_EQ(payload.begin().key(), "args");
  EXPECT_EQ(first.wait(), 0);

  auto log = read_log(env.log());
  int warns = 0, banners = 0;
  for (auto& l : log) {
    if (l.message == "Starting App...") banners++;
    if (l.level == "WARN" && l.target == "vellora_launcher" &&
        l.message ==
            "EVENT (single-instance): Only a single instance of this app is allowed. Closing detected new process. "
            "Vellora, [\"C:\\\\Users\\\\a \\\"b\\\"\", \"plain\"], " + fs::current_path().string())
      warns++;
  }
  EXPECT_EQ(warns, 1) << "the WARN line with the arguments escaped";
  EXPECT_EQ(banners, 1) << "only the first copy started";
}

TEST(host_SingleInstance, NoArgumentsShowAsEmptyBrackets) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child first({APP_PROBE, "single"}, env.vars(), env.log());
  ASSERT_TRUE(first.line_starting("UP"));
  Child second({APP_PROBE}, env.vars(), env.log());
  EXPECT_EQ(second.wait(), 0);
  auto single = first.line_starting("SINGLE ");
  ASSERT_TRUE(single);
  EXPECT_EQ(json::parse(single->substr(7))["args"], json::array());
  EXPECT_EQ(first.wait(), 0);
  auto log = read_log(env.log());
  bool found = false;
  for (auto& l : log) found |= l.message.find("Closing detected new process. Vellora, [], ") != std::string::npos;
  EXPECT_TRUE(found);

  // The banner of the real start-up opens the log: eleven INFO lines of vellora_launcher.
  ASSERT_GE(log.size(), 11u);
  const std::string equals(85, '=');
  std::vector<std::string> got;
  for (size_t i = 0; i < 11; i++) {
    EXPECT_EQ(log[i].level, "INFO");
    EXPECT_EQ(log[i].target, "vellora_launcher");
    got.push_back(log[i].message);
  }
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[2].rfind("=          LOG Started - Vellora @ [", 0), 0u) << got[2];
  got[2] = "";
  std::vector<std::string> want = {"", equals, "", equals, "Current exe path: " + fs::canonical(APP_PROBE).string(),
                                   "App name:\tVellora", "App version:\t2.1.10", "GIT_VERSION:\t" + std::string(kGitVersion),
                                   "RELEASE_MODE:\ttrue", equals, "Starting App..."};
  EXPECT_EQ(got, want);
}

// A second copy ends within this when it hands over or gives up (two waits of 5 s for an answer);
// one that runs on beside the first runs into it.
constexpr std::chrono::seconds kSecondCopyBound{60};

namespace {

// The abstract name on which the process `pid` listens for later copies.
std::string guard_name_of(pid_t pid) {
  std::set<std::string> inodes;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto& e : fs::directory_iterator(fds)) {
    std::error_code ec;
    auto target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream in("/proc/net/unix");
  for (std::string l; std::getline(in, l);) {
    std::istringstream fields(l);
    std::string slot, refs, proto, flags, type, state, inode, path;
    fields >> slot >> refs >> proto >> flags >> type >> state >> inode >> path;
    if (path.rfind("@com.vellora.launcher.single-instance.", 0) == 0 && inodes.count(inode)) return path.substr(1);
  }
  return {};
}

// Connections to the guard's name that nobody takes, as many as its queue holds: the state that
// copies which got no answer leave behind them.
struct FullQueue {
  std::vector<int> fds;
  explicit FullQueue(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof addr.sun_path - 1));
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    for (int i = 0; i < 4096; i++) {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        EXPECT_EQ(errno, EAGAIN) << "the queue is full when a connection is refused for it";
        close(fd);
        return;
      }
      fds.push_back(fd);
    }
    ADD_FAILURE() << "the guard's queue took 4096 connections";
  }
  ~FullQueue() {
    for (int fd : fds) close(fd);
  }
};

}  // namespace

// The first copy, stopped, holds the guard but answers nobody: the second waits for its answer,
// sends once more, and then ends with 0 all the same; it never starts beside the first. Also when
// the holder's queue is full, so that the second copy's connections are not even taken.
TEST(host_SingleInstance, ASecondCopyBesideAStoppedOneEndsWithZero) {
  if (!have_display()) GTEST_SKIP() << "no display";
  for (bool full_queue : {false, true}) {
    SCOPED_TRACE(full_queue ? "the holder's queue full" : "the holder's queue as it is");
    Env env;
    Child first({APP_PROBE, "single"}, env.vars(), env.log());
    ASSERT_TRUE(first.line_starting("UP"));
    const std::string name = guard_name_of(first.pid());
    ASSERT_FALSE(name.empty()) << "the first copy does not listen";
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    std::optional<FullQueue> queue;
    if (full_queue) queue.emplace(name);
    Child second({APP_PROBE, "plain"}, env.vars(), env.log(), kSecondCopyBound);
    EXPECT_EQ(second.wait(), 0);
    queue.reset();
    kill(first.pid(), SIGCONT);

    int banners = 0, ends = 0;
    for (auto& l : read_log(env.log())) {
      banners += l.message == "Starting App...";
      ends += l.level == "WARN" &&
              l.message == "Another copy is running; this copy ends without starting: the running copy did not take "
                           "this copy's arguments (no answer within 5 s, 2 times)";
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(banners, 1) << "only the first copy started";
  }
}

// A copy started while the first one ends (its loop is over and the test build holds it at its
// exit) is not told "handed over" for a message that nobody would report: it waits for the first
// copy's end and then starts in full, with the data folder's lock.
TEST(host_SingleInstance, ACopyStartedWhileTheFirstEndsStartsOnceItHasEnded) {
  if (!have_display()) GTEST_SKIP() << "no display";
  // The second copy opens the display right after the first, the display's only client, has
  // ended; Xvfb (started without -noreset) resets itself when its last client goes, and refuses
  // connections meanwhile. A desktop session always has clients; the test is one here.
  _XDisplay* session = XOpenDisplay(nullptr);
  ASSERT_NE(session, nullptr);
  std::unique_ptr<_XDisplay, int (*)(_XDisplay*)> keep(session, XCloseDisplay);
  Env env;
  FifoHold hold(env.dir.path / "hold-exit");
  auto first_vars = env.vars();
  first_vars.push_back("VELLORA_TEST_HOLD_EXIT=" + hold.path().string());
  Child first({APP_PROBE, "single"}, first_vars, env.log());
  ASSERT_TRUE(first.line_starting("UP"));
  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  ASSERT_TRUE(hold.wait_until_held(first)) << "the first copy did not come to its exit";

  Child second({APP_PROBE, "single", "late"}, env.vars(), env.log());
  std::optional<std::string> waiting;
  while (auto l = second.line())
    if (l->find("The running copy is ending; this copy starts once it has ended") != std::string::npos) {
      waiting = l;
      break;
    }
  ASSERT_TRUE(waiting) << "the second copy did not wait for the first one's end";
  hold.release();
  EXPECT_EQ(first.wait(), 0);
  ASSERT_TRUE(second.line_starting("UP")) << "the second copy did not start";
  ASSERT_EQ(kill(second.pid(), SIGTERM), 0);
  EXPECT_EQ(second.wait(), 0);

  int banners = 0, reported = 0, refused = 0;
  for (auto& l : read_log(env.log())) {
    banners += l.message == "Starting App...";
    reported += l.message.find("EVENT (single-instance)") != std::string::npos;
    refused += l.message.rfind("Could not take the lock on the data folder", 0) == 0;
  }
  EXPECT_EQ(banners, 2);
  EXPECT_EQ(reported, 0) << "no copy was handed over";
  EXPECT_EQ(refused, 0) << "the second copy started with the data folder's lock";
}

// Ten arguments of 110,000 bytes, 1.1 MB in all, are over the guard's bound of 1 MiB: the message
// holds the working folder and the first nine, and the second copy hands that over and ends.
TEST(host_SingleInstance, ArgumentsOverTheBoundAreCutToFit) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child first({APP_PROBE, "single"}, env.vars(), env.log());
  ASSERT_TRUE(first.line_starting("UP"));
  std::vector<std::string> argv{APP_PROBE};
  for (char c = 'a'; c < 'a' + 10; c++) argv.push_back(std::string(110000, c));
  Child second(argv, env.vars(), env.log(), kSecondCopyBound);
  EXPECT_EQ(second.wait(), 0);
  auto single = first.line_starting("SINGLE ");
  ASSERT_TRUE(single);
  auto payload = json::parse(single->substr(7));
  EXPECT_EQ(payload["args"], json(std::vector<std::string>(argv.begin() + 1, argv.begin() + 10)));
  EXPECT_EQ(payload["cwd"], fs::current_path().string());
  EXPECT_EQ(first.wait(), 0);
}

// A copy whose guard does not see the running one (here the test holds the data root's lock in its
// place) leaves the data root as it is: no start-up tidying, and each command that would change it
// answers the refusal. A read still answers, without writing its repair back.
TEST(host_DataFolder, ACopyWithoutTheLockLeavesTheDataRootAlone) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  const fs::path root = env.dir.path / "Vellora";
  fs::create_directories(root / "logs");
  fs::create_directories(root / "Kestril" / "1.0.0");
  std::ofstream(root / "Kestril" / "1.0.0" / "Kestril.exe") << "exe";
  // An empty list that the repairing read would fill from the scan, and what tidying would take
  // for the leftovers of runs that ended.
  const std::string config = R"({
  "apps": [],
  "data_path": "d",
  "environment": "production",
  "credentials": {
    "access_token": "",
    "id_token": "",
    "expiry_time": 0
  },
  "authtimeout": 0
})";
  std::ofstream(root / "config.json", std::ios::binary) << config;
  std::ofstream(root / ".download-Kestril-0123456789abcdef.1-0.zip") << "zip";
  std::ofstream(root / ".config.json.4194305.0.tmp") << "{}";
  HeldLock held(root);
  const auto entries = [&] {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
      if (e.path().parent_path() != root / "logs") out.insert(e.path().lexically_relative(root).string());
    return out;
  };
  const auto before = entries();

  const auto result = data_folder_commands(env);
  ASSERT_TRUE(result);
  SCOPED_TRACE(result->dump(2));
  EXPECT_TRUE((*result)["read"].contains("ok"));
  const json refused = {{"err", kRefusal}};
  for (const char* command : {"writeDefault", "credentials", "install", "uninstall", "migrate"})
    EXPECT_EQ((*result)[command], refused) << command;

  EXPECT_EQ(entries(), before);
  std::ifstream in(root / "config.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), config);
  bool told = false;
  for (auto& l : read_log(env.log()))
    told |= l.level == "ERROR" && l.message == "Could not take the lock on the data folder " + root.string() +
                                                   ": another copy of the launcher holds it; this copy does not tidy it, "
                                                   "install, uninstall or migrate, and writes no config.json";
  EXPECT_TRUE(told);
}

// A lock that cannot be taken for a reason of its own (here a folder in the lock file's place, and
// no other copy running) says nothing of another copy: the failure is logged with its cause and
// the run goes on whole. A first start writes config.json, and the commands change the data root.
TEST(host_DataFolder, ALockThatCannotBeTakenForAnotherReasonStopsNothing) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  const fs::path root = env.root();
  fs::create_directories(root / ".instance.lock");
  fs::create_directories(root / "Kestril" / "1.0.0");
  std::ofstream(root / "Kestril" / "1.0.0" / "Kestril.exe") << "exe";

  const auto result = data_folder_commands(env);
  ASSERT_TRUE(result);
  SCOPED_TRACE(result->dump(2));
  for (const char* command : {"writeDefault", "credentials", "uninstall", "migrate"})
    EXPECT_TRUE((*result)[command].contains("ok")) << command;
  EXPECT_TRUE((*result)["install"].contains("err")) << "nothing answers at its address";
  EXPECT_NE((*result)["install"], json({{"err", kRefusal}}));
  EXPECT_FALSE(fs::exists(root / "Kestril" / "1.0.0"));
  std::ifstream in(root / "config.json", std::ios::binary);
  const json config = json::parse(in, nullptr, false);
  ASSERT_TRUE(config.is_object()) << "config.json was not written";
  EXPECT_EQ(config["credentials"]["access_token"], "a");

  bool told = false;
  for (auto& l : read_log(env.log())) {
    told |= l.level == "ERROR" && l.message == "Could not take the lock on the data folder " + root.string() +
                                                   ": Is a directory (os error 21); this copy goes on without it";
    EXPECT_EQ(l.message.find(kRefusal), std::string::npos) << l.message;
  }
  EXPECT_TRUE(told);
}

// On the migration's route a copy that another copy's lock refuses (the test holds it in its place)
// migrates nothing, and its migration window, which the user cannot close, still hands over to the
// main window, the refusal shown as a failed phase's text is.
TEST(host_DataFolder, ARefusedMigrationStillEndsInTheMainWindow) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  const fs::path root = env.root(), earlier = env.dir.path / "Brackwold" / "BrackwoldKestril" / "1.0.0";
  fs::create_directories(root / "logs");
  fs::create_directories(env.dir.path / "pf" / "Brackwold");
  fs::create_directories(earlier);
  std::ofstream(earlier / "Kestril.exe") << "exe";
  HeldLock held(root);

  Child app({APP_PROBE, "migration-route"}, env.vars(), env.log());
  std::vector<json> progress;
  std::optional<std::string> main_start;
  while (auto l = app.line()) {
    if (l->rfind("PROGRESS ", 0) == 0) progress.push_back(json::parse(l->substr(9)));
    if (l->rfind("MAIN-START ", 0) == 0) main_start = l->substr(11);
  }
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(main_start, "migration window hidden");
  EXPECT_NE(std::find(progress.begin(), progress.end(), json("[Migration] Aborting migration: " + kRefusal)),
            progress.end())
      << json(progress).dump();
  EXPECT_TRUE(fs::is_regular_file(earlier / "Kestril.exe")) << "nothing was moved";
  EXPECT_FALSE(fs::exists(root / "Kestril"));
  EXPECT_FALSE(fs::exists(root / ".brackwold_migration_complete")) << "the next start migrates";
  int finished = 0;
  for (auto& l : read_log(env.log())) finished += l.message == "[migration_win] Event: 'migration-finished'";
  EXPECT_EQ(finished, 1);
}

TEST(host_CommandChannel, APageGetsRepliesErrorsAndEvents) {
  if (!have_display()) GTEST_SKIP() << "no display";
  Env env;
  Child app({APP_PROBE, "page"}, env.vars(), env.log());
  std::map<std::string, json> results;
  std::vector<std::string> natives;
  while (auto l = app.line()) {
    if (l->rfind("RESULT ", 0) == 0) {
      auto rest = l->substr(7);
      auto sp = rest.find(' ');
      results[rest.substr(0, sp)] = json::parse(rest.substr(sp + 1));
    } else if (l->rfind("NATIVE ", 0) == 0) {
      natives.push_back(l->substr(7));
    }
  }
  EXPECT_EQ(app.wait(), 0);
  ASSERT_TRUE(results.count("main"));
  const json& m = results["main"];
  SCOPED_TRACE(m.dump(2));
  EXPECT_EQ(m["label"], "main");
  EXPECT_EQ(m["greet"], json({{"ok", nullptr}}));
  EXPECT_EQ(m["gitversion"], json({{"ok", std::string(kGitVersion)}}));
  EXPECT_EQ(m["unknown"], json({{"err", "Command no_such_command not found"}}));
  EXPECT_EQ(m["bad"], json({{"err", "invalid args `name` for command `greet`: command greet missing required key name"}}));
  EXPECT_EQ(m["refused"], json({{"err", "Command plugin:window|show not allowed by ACL"}}));
  // Only the whole name counts, a NUL and what follows it included; a lone surrogate is U+FFFD.
  EXPECT_EQ(m["nulName"], json({{"err", "Command greet\\u0000 trailing junk not found"}}));
  EXPECT_EQ(m["nulPlugin"], json({{"err", "Command plugin:app|version\\u0000x not found"}}));
  EXPECT_EQ(m["loneName"], json({{"err", "Command greet\uFFFD not found"}}));
  EXPECT_EQ(m["lone"], json({{"ok", nullptr}})) << "the arguments are kept";
  EXPECT_EQ(m["event"]["event"], "probe-event");
  EXPECT_EQ(m["event"]["payload"], json({{"n", 1}}));
  EXPECT_TRUE(m["event"]["id"].is_number());
  EXPECT_TRUE(m["badEvent"].contains("err"));
  EXPECT_EQ(natives, std::vector<std::string>{"probe-event {\"n\":1}"}) << "the page's emit reaches native listeners";

  std::vector<std::string> echoes;
  for (auto& l : read_log(env.log()))
    if (l.message.rfind("[FRONTEND] ECHO: ", 0) == 0) echoes.push_back(l.message.substr(17));
  EXPECT_EQ(echoes, (std::vector<std::string>{"from the page",
                                              "lone \uFFFD surrogate, pair \U0001F600, reversed \uFFFD\uFFFD, kept \\ud800"}));
}
