// A process running install_app (and, in the race, credential updates beside it) is killed with
// SIGKILL at random moments, over and over. After each kill and the next start's read of the
// configuration, config.json must read, the installed application it names must be complete on
// disk, and credentials that were acknowledged must not be lost. After the last kill one clean
// installation must leave no trace of all the killed ones.
//
// VELLORA_CRASH_KILLS sets the number of kills per test (default 20); each kill's moment is drawn
// over the length of one uninterrupted run, measured first, so the kills spread over the request,
// the download, the unpacking, the swap and the configuration write.
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/test_support.hpp"
#include "support/local_http_server.hpp"
#include "support/zip_writer.hpp"

extern char** environ;

using namespace vellora_launcher;
using namespace vl_test;

namespace {

using Clock = std::chrono::steady_clock;

// The files of one version: enough of them, and large enough, that unpacking takes a while.
std::map<std::string, std::string> version_files(const std::string& version) {
  std::map<std::string, std::string> files;
  std::mt19937 rng(version == "1.0" ? 1 : 2);
  for (int i = 0; i < 24; i++) {
    std::string body(256 * 1024, '\0');
    for (size_t k = 0; k < body.size(); k++) body[k] = static_cast<char>(k % 97 == 0 ? rng() : 'a' + (k % 7));
    files["data/part" + std::to_string(i) + ".bin"] = body;
  }
  files["Kestril.exe"] = "MZ Kestril " + version;
  return files;
}

std::string version_archive(const std::string& version) {
  std::vector<ZipEntry> entries;
  for (const auto& [name, body] : version_files(version)) {
    ZipEntry e;
    e.name = "Kestril-" + version + "/" + name;
    e.data = body;
    e.method = 8;
    entries.push_back(std::move(e));
  }
  return zip_archive(entries);
}

class ArchiveServer {
 public:
  ArchiveServer() {
    for (const char* v : {"1.0", "2.0"}) archives_[v] = version_archive(v);
    http_.server().Get(R"(/(\d\.\d)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(archives_.at(req.matches[1]), "application/zip");
    });
    http_.start();
  }
  std::string url(const std::string& v) const { return http_.url("/" + v + ".zip"); }

 private:
  std::map<std::string, std::string> archives_;
  LocalHttpServer http_;
};

// One run of the probe; killed after `kill_after` unless it ends first. Its output lines.
struct ProbeRun {
  std::vector<std::string> lines;
  bool killed = false;
  int exit_code = -1;
};

// One run of the probe, started by `wrapper` (a program and its arguments before the probe's own)
// when one is given.
ProbeRun run_probe(const std::vector<std::string>& args, std::optional<Clock::duration> kill_after,
                   const std::vector<std::string>& wrapper = {}) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  std::vector<std::string> argv_s = wrapper;
  argv_s.push_back(VELLORA_INSTALL_PROBE);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);

  ProbeRun run;
  std::thread killer;
  std::atomic<bool> ended{false};
  if (kill_after) {
    killer = std::thread([&, deadline = Clock::now() + *kill_after] {
      while (!ended && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!ended) {
        ::kill(pid, SIGKILL);
        run.killed = true;
      }
    });
  }
  std::string buf;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) buf.append(chunk, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended = true;
  if (killer.joinable()) killer.join();
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.killed = WTERMSIG(status) == SIGKILL;
  for (size_t start = 0; start < buf.size();) {
    size_t nl = buf.find('\n', start);
    if (nl == std::string::npos) break;  // a line cut by the kill
    run.lines.push_back(buf.substr(start, nl - start));
    start = nl + 1;
  }
  return run;
}

// Where the run was when it died, by the last step it logged.
std::string phase_of(const ProbeRun& run) {
  std::string phase = "request";
  for (const auto& l : run.lines) {
    if (l.find("Temp path") != std::string::npos) phase = "download";
    else if (l.find("Extracting to") != std::string::npos) phase = "unpack and swap";
    else if (l.find("Writing updated config") != std::string::npos) phase = "config write";
    else if (l == "done") phase = "finished";
  }
  return phase;
}

std::uint64_t last_ack(const ProbeRun& run) {
  std::uint64_t n = 0;
  for (const auto& l : run.lines)
    if (l.starts_with("ack ")) n = std::stoull(l.substr(4));
  return n;
}

// True when `dir` holds exactly the files of `version`.
bool complete(const fs::path& dir, const std::string& version) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) count++;
  const auto files = version_files(version);
  if (count != files.size()) return false;
  for (const auto& [name, body] : files)
    if (read_file(dir / name) != body) return false;
  return true;
}

int kills_per_test() {
  const char* v = std::getenv("VELLORA_CRASH_KILLS");
  return v ? std::max(1, std::atoi(v)) : 20;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pd.root());
    // What the launcher's start does before any page can call a command.
    ASSERT_TRUE(cmd::write_default_config().ok());
  }

  static std::string last_line(const ProbeRun& run) { return run.lines.empty() ? "" : run.lines.back(); }

  void run_clean(const std::vector<std::string>& args) {
    ProbeRun run = run_probe(args, std::nullopt);
    ASSERT_EQ(run.exit_code, 0) << last_line(run);
  }

  // The installed version that config.json records, checked against the disk.
  std::optional<std::string> recorded_and_checked(const std::string& context) {
    auto config = cmd::parse_configuration(read_file(pd.config()));
    EXPECT_TRUE(config.ok()) << context << ": " << (config ? "" : config.error());
    if (!config) return std::nullopt;
    std::optional<std::string> version;
    int entries = 0;
    for (const auto& app : config.value().apps) {
      if (app.name != "Kestril") continue;
      entries++;
      version = app.version;
      EXPECT_TRUE(version == "1.0" || version == "2.0") << context;
      const fs::path dir = pd.root() / "Kestril" / app.version;
      EXPECT_EQ(fs::path(app.path), dir / "Kestril.exe") << context;
      EXPECT_TRUE(complete(dir, app.version)) << context << ": the recorded version " << app.version
                                               << " is not complete on disk";
    }
    EXPECT_LE(entries, 1) << context;
    credentials = config.value().credentials;
    return version;
  }

  // Kills an installation again and again, alternating the version it installs.
  void kill_installations(const std::string& mode) {
    ArchiveServer server;
    ASSERT_NO_FATAL_FAILURE(run_clean({"install", server.url("1.0"), "1.0", "-"}));
    ASSERT_EQ(recorded_and_checked("first installation"), "1.0");
    // How long one whole run takes on this machine now: the kills are spread over it.
    const auto t0 = Clock::now();
    ASSERT_NO_FATAL_FAILURE(run_clean({mode, server.url("2.0"), "2.0", "1.0"}));
    const auto whole = Clock::now() - t0;
    std::mt19937_64 rng(std::random_device{}());
    std::map<std::string, int> phases;
    for (int k = 0; k < kills_per_test(); k++) {
      auto recorded = recorded_and_checked("before kill " + std::to_string(k));
      const std::string next = recorded == "2.0" ? "1.0" : "2.0";
      const auto delay = std::chrono::duration_cast<Clock::duration>(
          whole * std::uniform_real_distribution<double>(0.0, 1.1)(rng));
      ProbeRun run = run_probe({mode, server.url(next), next, recorded.value_or("-")}, delay);
      phases[run.killed ? phase_of(run) : "not killed (" + phase_of(run) + ")"]++;
      const std::string context = "kill " + std::to_string(k) + " in " + phase_of(run);
      // The next start reads (and repairs) the configuration before anything else.
      ProbeRun read = run_probe({"read"}, std::nullopt);
      ASSERT_EQ(read.exit_code, 0) << context << ": " << last_line(read);
      auto after = recorded_and_checked(context);
      EXPECT_TRUE(after.has_value()) << context << ": no version of Kestril is recorded any more" << disk_state();
      if (mode == "race") {
        // Acknowledged updates are kept; at most the one in flight may or may not have landed.
        if (const std::uint64_t acked = last_ack(run); acked > 0) {
          EXPECT_GE(credentials.expiry_time, acked) << context;
          EXPECT_LE(credentials.expiry_time, acked + 1) << context;
          EXPECT_EQ(credentials.access_token, "access-" + std::to_string(credentials.expiry_time)) << context;
        }
      }
      if (HasFailure()) break;
    }
    for (const auto& [phase, count] : phases) std::printf("killed in %s: %d\n", phase.c_str(), count);

    // One clean installation afterwards leaves nothing of the killed ones behind.
    auto recorded = recorded_and_checked("after the kills");
    const std::string next = recorded == "2.0" ? "1.0" : "2.0";
    ASSERT_NO_FATAL_FAILURE(run_clean({"install", server.url(next), next, recorded.value_or("-")}));
    EXPECT_EQ(recorded_and_checked("clean installation"), next);
    std::set<std::string> top, app;
    for (const auto& e : fs::directory_iterator(pd.root()))
      if (e.path().filename() != "logs") top.insert(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(pd.root() / "Kestril")) app.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"Kestril", "config.json"}));
    EXPECT_EQ(app, (std::set<std::string>{next}));
  }

  // The data root's top levels and the start of config.json, for a failure's message.
  std::string disk_state() {
    std::string out = "\n";
    for (auto it = fs::recursive_directory_iterator(pd.root()); it != fs::recursive_directory_iterator(); ++it) {
      if (it.depth() > 2) continue;
      out += it->path().string() + "\n";
    }
    return out + read_file(pd.config()).substr(0, 400);
  }
  TempProgramData pd;
  cmd::Credentials credentials;
};

}  // namespace

TEST_F(CrashSafety, KilledInstallationsLeaveOneCompleteVersion) { kill_installations("install"); }

TEST_F(CrashSafety, KilledInstallationRacingCredentialUpdates) { kill_installations("race"); }

// A writer killed after making its temporary file and before renaming it over config.json leaves
// that file (with the user's tokens) behind. The next write removes it, and only it: the
// temporary files of writers that still run, and anything else that merely looks alike, stay.
TEST_F(CrashSafety, NextWriteRemovesOnlyTheTemporaryFilesOfDeadWriters) {
  ProbeRun killed = run_probe({"killed-write"}, std::nullopt);
  ASSERT_TRUE(killed.killed) << last_line(killed);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(pd.root()))
    if (e.path().filename().string().starts_with(".config.json.")) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 1u) << "the killed write left its temporary file";
  const std::string dead = left[0].substr(13, left[0].find('.', 13) - 13);  // the killed writer's id

  const std::string self = std::to_string(::getpid());
  const std::set<std::string> kept = {
      ".config.json." + self + ".77.tmp",          // this process: a write of its own in flight
      ".config.json.1.5.tmp",                      // a process that runs (init)
      ".config.json." + dead + ".1.tmp.bak",       // not our pattern, from here on
      "config.json." + dead + ".1.tmp",
      ".config.json." + dead + ".x.tmp",
      ".config.json." + dead + ".tmp",
      ".config.json.-" + dead + ".1.tmp",
      "notes.txt",
  };
  for (const auto& name : kept) write_file(pd.root() / name, "keep");
  // Our pattern, but a folder and a link: the writer makes neither.
  fs::create_directories(pd.root() / (".config.json." + dead + ".9.tmp"));
  fs::create_symlink("notes.txt", pd.root() / (".config.json." + dead + ".8.tmp"));

  ASSERT_TRUE(cmd::update_config_credentials("access-2", "id-2", 2, 2).ok());
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(pd.root())) names.insert(e.path().filename().string());
  std::set<std::string> expected = kept;
  expected.insert({"config.json", ".config.json." + dead + ".9.tmp", ".config.json." + dead + ".8.tmp"});
  EXPECT_EQ(names, expected);
  EXPECT_EQ(recorded_and_checked("after the write"), std::nullopt);
  EXPECT_EQ(credentials.access_token, "access-2");
}

// A power cut after an update must not leave config.json naming a version whose files never
// reached the disk. The installation runs under strace, which records its system calls in order:
// every file of the new version has its data flushed after its last write, and every folder of it
// is flushed after the last entry was made in it, before the rename that records the version in
// config.json; the old version goes only after that. A write-back started without waiting
// (sync_file_range) is traced too and counts for nothing. Needs strace and the right to trace;
// skipped without.
TEST_F(CrashSafety, TheNewVersionIsOnDiskBeforeConfigNamesIt) {
  if (::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  ArchiveServer server;
  run_clean({"install", server.url("1.0"), "1.0", "-"});
  const fs::path trace = pd.dir() / "trace.txt";
  // LeakSanitizer cannot run under a tracer: in the sanitizer build it ends the traced probe.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  ProbeRun run = run_probe({"install", server.url("2.0"), "2.0", "1.0"}, std::nullopt,
                           {"env", no_leak_check, "strace", "-f", "-qq", "-y", "-o", trace.string(), "-e",
                            "trace=openat,mkdir,mkdirat,write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync,"
                            "sync_file_range,rename,renameat,renameat2,unlink,unlinkat,rmdir"});
  ASSERT_EQ(run.exit_code, 0) << last_line(run);

  // In the order made: what each call did, to which path.
  const std::regex opened(R"re(openat\([^"]*"([^"]+)", [^)]*O_CREAT)re"), made(R"re(mkdir(?:at)?\([^"]*"([^"]+)")re"),
      wrote(R"re(\b(?:p?write\w*)\(\d+<([^>]+)>)re"), flushed(R"re(\bf(?:data)?sync\(\d+<([^>]+)>)re"),
      renamed(R"re(rename\w*\(.*"([^"]+)".*"([^"]+)")re"), removed(R"re((?:unlink\w*|rmdir)\([^"]*"([^"]+)")re");
  const auto staged = [](const std::string& p) { return p.find("/.staging-Kestril-") != std::string::npos; };
  std::set<std::string> files, folders, flushed_now;
  std::optional<size_t> recorded;
  std::vector<std::string> unflushed_at_record, removed_before_record;
  size_t written_to = 0;
  std::ifstream in(trace);
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, m, opened) && staged(m[1])) {
      // A new file, and a new entry in its folder: neither is on the disk yet.
      files.insert(m[1]);
      flushed_now.erase(m[1]);
      flushed_now.erase(fs::path(m[1].str()).parent_path().string());
    } else if (std::regex_search(line, m, made) && staged(m[1])) {
      folders.insert(m[1]);
      flushed_now.erase(fs::path(m[1].str()).parent_path().string());
    } else if (std::regex_search(line, m, wrote)) {
      if (files.count(m[1])) written_to++;
      flushed_now.erase(m[1]);
    } else if (std::regex_search(line, m, flushed)) {
      flushed_now.insert(m[1]);
    } else if (std::regex_search(line, m, renamed) && !recorded && m[2].str().ends_with("/config.json")) {
      recorded = 0;
      for (const auto& p : files)
        if (!flushed_now.count(p)) unflushed_at_record.push_back(p);
      for (const auto& p : folders)
        if (!flushed_now.count(p)) unflushed_at_record.push_back(p + "/");
    } else if (std::regex_search(line, m, removed) && !recorded &&
               (m[1].str().find("/.old-Kestril-") != std::string::npos ||
                m[1].str().find("/.trash-Kestril-") != std::string::npos)) {
      removed_before_record.push_back(m[1]);
    }
  }
  ASSERT_TRUE(recorded) << "no rename onto config.json in the trace";
  EXPECT_EQ(files.size(), version_files("2.0").size());
  EXPECT_GE(written_to, files.size()) << "the trace does not show the files' writes";
  EXPECT_FALSE(folders.empty());
  EXPECT_EQ(unflushed_at_record, std::vector<std::string>{}) << "not on disk when config.json named the new version";
  EXPECT_EQ(removed_before_record, std::vector<std::string>{}) << "the old version went before the new one was recorded";
  EXPECT_TRUE(complete(pd.root() / "Kestril" / "2.0", "2.0"));
}
