// The self-updater end to end against a local HTTPS feed, with minisign signatures made here.
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>

#include "shell/services/common.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/updater_service.hpp"
#include "shell/services/whole_file.hpp"
#include "support.hpp"
#include "support/local_http_server.hpp"
#include "support/silent_listener.hpp"

using namespace svc_test;
namespace services = vellora_launcher::shell::services;

namespace {

// A minisign signer: the key files and signature files as minisign writes them.
struct Signer {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};

  Signer() {
    EXPECT_GE(sodium_init(), 0);
    randombytes_buf(id.data(), id.size());
    crypto_sign_keypair(pk.data(), sk.data());
  }

  static std::string bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

  std::string public_key_base64() const {
    auto line = services::base64_encode("Ed" + bytes(id.data(), 8) + bytes(pk.data(), 32));
    return services::base64_encode("untrusted comment: minisign public key\n" + line + "\n");
  }

  std::string sign_raw(const std::string& msg) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk.data());
    return bytes(sig, 64);
  }

  // The signature file's text; `prehashed` signs the BLAKE2b-512 digest ("ED").
  std::string signature_file(const std::string& data, bool prehashed = true,
                             const std::string& comment = "timestamp:1700000000\tfile:Vellora") const {
    std::string msg = data;
    if (prehashed) {
      unsigned char d[64];
      crypto_generichash(d, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      msg = bytes(d, 64);
    }
    auto sig = sign_raw(msg);
    auto global = sign_raw(sig + comment);
    return "untrusted comment: signature from minisign secret key\n" +
           services::base64_encode((prehashed ? "ED" : "Ed") + bytes(id.data(), 8) + sig) + "\n" +
           "trusted comment: " + comment + "\n" + services::base64_encode(global) + "\n";
  }
};

class svc_Updater : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VELLORA_TEST_BUILD
    GTEST_SKIP() << "only test builds (VELLORA_TEST_BUILD) can trust the test CA";
#endif
    ca = std::make_unique<TestCa>(dir.path);
    ca->trust();
    server = std::make_unique<HttpsServer>(*ca);
    auto& s = server->server();
    s.Get(R"(/updater/launcher/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      asked.push_back(std::string(req.matches[1]) + "/" + std::string(req.matches[2]));
      if (release.is_null()) {
        res.status = 204;
        return;
      }
      res.set_content(release.dump(), "application/json");
    });
    s.Get("/pkg/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served, "application/octet-stream");
    });
    s.Get("/pkg/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        if (offset >= served.size()) {
          sink.done();
          return true;
        }
        return sink.write(served.data() + offset, std::min<size_t>(40000, served.size() - offset));
      });
    });
    s.Get(R"(/(feed|pkg)/moved)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu);
      res.set_redirect(redirect_to);
    });
    // A feed answer of 2 MiB that says so.
    huge_feed = json{{"version", "9.9.9"}, {"notes", std::string(2 << 20, 'n')}}.dump();
    s.Get("/feed/huge", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(huge_feed, "application/json");
    });
    // Bodies without an end: pieces of 64 KiB until the reader goes (or a guard of 64 MiB).
    s.Get(R"(/(feed|pkg)/endless)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        static const std::string piece(64 << 10, '\x7f');
        if (endless_sent >= kEndlessGuard) {
          sink.done();
          return true;
        }
        endless_sent += piece.size();
        return sink.write(piece.data(), piece.size());
      });
    });
    // A package that announces 513 MiB and ends after 1 MiB of it.
    s.Get("/pkg/announced", [](const httplib::Request&, httplib::Response& res) {
      auto provide = [](size_t offset, size_t, httplib::DataSink& sink) {
        static const std::string piece(64 << 10, '\x7f');
        if (offset >= (1u << 20)) return false;
        return sink.write(piece.data(), piece.size());
      };
      res.set_content_provider(513u << 20, "application/octet-stream", provide);
    });
    // The package's head and half its body, then nothing until the test ends.
    s.Get("/pkg/stall", [this](const httplib::Request&, httplib::Response& res) {
      stall.serve(res, served, served.size() / 2);
    });
    server->start();

    exe = dir.path / "Vellora";
    write_file(exe, "old launcher");
    chmod(exe.c_str(), 0755);
    // The package is a program for this machine (a copy of true(1)) with data after its end, as
    // an executable may carry; the data makes it long enough to arrive in several pieces.
    package = read_file("/bin/true");
    ASSERT_GT(package.size(), 64u);
    elf = package;
    for (size_t i = 0; i < 300000; i++) package.push_back(static_cast<char>(i * 31 + 7));
    served = package;
  }

  void TearDown() override { stall.release(); }

  services::UpdaterConfig config(std::string endpoint = "") const {
    services::UpdaterConfig c;
    c.endpoints = {endpoint.empty() ? server->url("/updater/launcher/{{target}}/{{current_version}}") : endpoint};
    c.pubkey = trusted.public_key_base64();
    c.current_version = "2.1.10";
    c.target = "linux";
    c.arch = "x86_64";
    c.executable = exe;
    return c;
  }

  void offer(const std::string& version, const std::string& signature_text, const std::string& path = "/pkg/sized") {
    std::lock_guard lock(mu);
    release = {{"version", version},
               {"notes", "Fixes"},
               {"pub_date", "2025-01-02T03:04:05Z"},
               {"platforms",
                {{"linux-x86_64", {{"url", server->url(path)}, {"signature", services::base64_encode(signature_text)}}},
                 {"windows-x86_64", {{"url", "https://127.0.0.1:1/never"}, {"signature", "x"}}}}}};
  }

  vellora::Result<json> check(const services::UpdaterConfig& c) {
    auto handler = services::make_updater_service(c);
    auto ctx = context();
    return call(handler, ctx, "check", json::object());
  }

  // check, then the given command with a channel; the events land in `events`.
  vellora::Result<json> run(const std::string& command, std::shared_ptr<RecordingChannel> events = nullptr) {
    auto handler = services::make_updater_service(config());
    if (!events) events = std::make_shared<RecordingChannel>();
    auto ctx = context(events);
    auto offered = call(handler, ctx, "check", json::object());
    if (!offered.ok()) return offered;
    EXPECT_FALSE(offered->is_null());
    if (offered->is_null()) return vellora::Err("no update offered");
    return call(handler, ctx, command, {{"rid", (*offered)["rid"]}, {"onEvent", {{"__channel__", 3}}}});
  }

  TempDir dir;
  std::unique_ptr<TestCa> ca;
  std::unique_ptr<HttpsServer> server;
  Signer trusted;
  std::mutex mu;
  json release;  // null: the feed answers 204
  std::vector<std::string> asked;
  std::string package, served, elf;
  fs::path exe;
  std::string redirect_to;  // where /feed/moved and /pkg/moved send the client
  std::string huge_feed;
  static constexpr size_t kEndlessGuard = 64u << 20;
  std::atomic<size_t> endless_sent{0};
  vl_test::StallingBody stall;
};

// What lies beside the installed launcher, besides itself.
int files_beside(const fs::path& dir) {
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.path().filename().string().starts_with(".Vellora");
  return files;
}

TEST_F(svc_Updater, NoUpdateOnNoContentOrAVersionThatIsNotNewer) {
  auto none = check(config());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->is_null());
  for (auto v : {"2.1.10", "2.1.9", "1.99.99", "2.1.10-rc.1"}) {
    offer(v, trusted.signature_file(package));
    auto r = check(config());
    ASSERT_TRUE(r.ok()) << v << ": " << r.error();
    EXPECT_TRUE(r->is_null()) << v;
  }
  std::lock_guard lock(mu);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "linux/2.1.10");
}

TEST_F(svc_Updater, OffersANewerVersion) {
  offer("2.2.0", trusted.signature_file(package));
  auto r = check(config());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["version"], "2.2.0");
  EXPECT_EQ((*r)["currentVersion"], "2.1.10");
  EXPECT_EQ((*r)["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ((*r)["body"], "Fixes");
  EXPECT_EQ((*r)["rawJson"]["version"], "2.2.0");
  EXPECT_TRUE((*r)["rid"].is_number_unsigned());
}

TEST_F(svc_Updater, RefusesAPlainHttpEndpointWithoutAsking) {
  auto r = check(config("http://127.0.0.1:" + std::to_string(server->port()) + "/updater/launcher/{{target}}/{{current_version}}"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the updater endpoint address must use https: http://127.0.0.1:" +
                           std::to_string(server->port()) + "/updater/launcher/linux/2.1.10");
  std::lock_guard lock(mu);
  EXPECT_TRUE(asked.empty());
}

TEST_F(svc_Updater, InstallsACorrectlySignedPackage) {
  struct Case {
    const char* name;
    bool prehashed;
  } cases[] = {{"pre-hashed ED", true}, {"plain Ed", false}};
  for (const auto& c : cases) {
    write_file(exe, "old launcher");
    offer("2.2.0", trusted.signature_file(package, c.prehashed));
    auto r = run("download_and_install");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_TRUE(read_file(exe) == package) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << c.name;
    // Nothing is left beside it.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path)) files += e.path().filename().string().starts_with(".Vellora");
    EXPECT_EQ(files, 0) << c.name;
  }
}

TEST_F(svc_Updater, DownloadThenInstallAsTwoSteps) {
  offer("3.0.0", trusted.signature_file(package));
  auto handler = services::make_updater_service(config());
  auto events = std::make_shared<RecordingChannel>();
  auto ctx = context(events);
  auto offered = call(handler, ctx, "check", json::object());
  ASSERT_TRUE(offered.ok());
  auto rid = (*offered)["rid"];
  // Install before the download has nothing verified to install.
  auto early = call(handler, ctx, "install", {{"rid", rid}});
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "the update has not been downloaded and verified");
  ASSERT_TRUE(call(handler, ctx, "download", {{"rid", rid}, {"onEvent", {{"__channel__", 1}}}}).ok());
  EXPECT_EQ(read_file(exe), "old launcher");
  ASSERT_TRUE(call(handler, ctx, "install", {{"rid", rid}}).ok());
  EXPECT_TRUE(read_file(exe) == package);
}

TEST_F(svc_Updater, RejectsBadSignaturesAndInstallsNothing) {
  Signer other;
  Signer same_id_other_key;
  same_id_other_key.id = trusted.id;
  std::string good = trusted.signature_file(package);
  std::string truncated = good.substr(0, good.find("\ntrusted comment") + 1);  // the first two lines
  std::string swapped_comment = good;
  swapped_comment.replace(good.find("timestamp:1700000000"), 20, "timestamp:1999999999");

  struct Case {
    const char* name;
    std::string signature;
    std::string serve;
    std::string error;
  } cases[] = {
      {"flipped byte", good, [&] { auto s = package; s[s.size() / 2] ^= 1; return s; }(),
       "the update's signature does not match the downloaded package"},
      {"another key", other.signature_file(package), package,
       "the update was signed with another key (key id " + services::key_id_text(other.id) + ", expected " +
           services::key_id_text(trusted.id) + ")"},
      {"another key, same key id", same_id_other_key.signature_file(package), package,
       "the update's signature does not match the downloaded package"},
      {"truncated signature file", truncated, package, "the update's signature is incomplete"},
      {"trusted comment swapped", swapped_comment, package,
       "the trusted comment of the update's signature does not match its global signature"},
  };
  for (const auto& c : cases) {
    served = c.serve;
    offer("2.2.0", c.signature);
    auto r = run("download_and_install");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(read_file(exe), "old launcher") << c.name;
  }
}

// A package with a good signature that this machine cannot run is refused before anything is
// replaced: the installed launcher must still start afterwards.
TEST_F(svc_Updater, RefusesAVerifiedPackageThatIsNotAnExecutableForThisMachine) {
  auto archived = [&](const std::string& what) {
    const fs::path work = dir.path / ("pkg-" + what);
    fs::create_directories(work);
    write_file(work / "Vellora", elf);
    std::string cmd = what == "zip" ? "cd '" + work.string() + "' && 7z a -bd -bso0 -bsp0 -tzip out.zip Vellora"
                                    : "tar -czf '" + (work / "out.tar.gz").string() + "' -C '" + work.string() + "' Vellora";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(work / (what == "zip" ? "out.zip" : "out.tar.gz"));
  };
  auto patched = [&](size_t at, std::string bytes) {
    std::string p = elf;
    p.replace(at, bytes.size(), bytes);
    return p;
  };
  struct Case {
    const char* name;
    std::string package;
  } cases[] = {
      {"a zip archive of the launcher", archived("zip")},
      {"a tar.gz archive of the launcher", archived("tar.gz")},
      {"a shell script", "#!/bin/sh\nexec true\n"},
      {"a program for another architecture", patched(18, std::string("\xb7\x00", 2))},  // e_machine: AArch64
      {"a 32-bit program", patched(4, "\x01")},                                         // EI_CLASS
      {"a big-endian program", patched(5, "\x02")},                                     // EI_DATA
      {"an object file", patched(16, std::string("\x01\x00", 2))},                       // e_type: ET_REL
      {"an ELF header cut short", elf.substr(0, 40)},
      {"an empty package", ""},
  };
  for (const auto& c : cases) {
    write_file(exe, "old launcher");
    served = c.package;
    offer("2.2.0", trusted.signature_file(c.package));
    auto r = run("download_and_install");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "failed to install the update: the package is not a Linux x86_64 executable") << c.name;
    EXPECT_EQ(read_file(exe), "old launcher") << c.name;
    int files = 0;
    for (auto& e : fs::directory_iterator(dir.path)) files += e.path().filename().string().starts_with(".Vellora");
    EXPECT_EQ(files, 0) << c.name;
  }
}

TEST_F(svc_Updater, ProgressEventsSumToThePackageLength) {
  for (auto path : {"/pkg/sized", "/pkg/chunked"}) {
    offer("2.2.0", trusted.signature_file(package), path);
    auto events = std::make_shared<RecordingChannel>();
    auto r = run("download", events);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    auto m = events->messages();
    ASSERT_GE(m.size(), 3u) << path;
    EXPECT_EQ(m.front()["event"], "Started") << path;
    if (std::string(path) == "/pkg/sized") {
      EXPECT_EQ(m.front()["data"]["contentLength"], package.size());
    } else {
      EXPECT_FALSE(m.front()["data"].contains("contentLength")) << m.front().dump();
    }
    EXPECT_EQ(m.back(), (json{{"event", "Finished"}})) << path;
    std::uint64_t sum = 0;
    for (size_t i = 1; i + 1 < m.size(); i++) {
      EXPECT_EQ(m[i]["event"], "Progress");
      sum += m[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, package.size()) << path;
  }
}

}  // namespace

// Every hop of a redirect is held to the updater's rule before anything is sent to it: an https
// feed or package that redirects to plain http is refused, and the plain server never hears of it.
// A redirect that keeps to https is followed.
TEST_F(svc_Updater, ARedirectToPlainHttpIsRefusedBeforeAnythingIsSentThere) {
  vl_test::LocalHttpServer plain;
  std::atomic<int> plain_hits{0};
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    plain_hits++;
    res.set_content(json{{"version", "9.0.0"}, {"platforms", json::object()}}.dump(), "application/json");
  });
  plain.start();
  {
    std::lock_guard lock(mu);
    redirect_to = plain.url("/updater/launcher/linux/2.1.10");
  }
  auto feed = check(config(server->url("/feed/moved")));
  ASSERT_FALSE(feed.ok()) << feed->dump();
  EXPECT_EQ(feed.error(), "refused a redirect of the update feed: the redirect address must use https: " + redirect_to);

  offer("2.2.0", trusted.signature_file(package), "/pkg/moved");
  {
    std::lock_guard lock(mu);
    redirect_to = plain.url("/pkg/sized");
  }
  auto installed = run("download_and_install");
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(),
            "refused a redirect of the update package: the redirect address must use https: " + redirect_to);
  EXPECT_EQ(read_file(exe), "old launcher");
  EXPECT_EQ(plain_hits.load(), 0) << "a refused hop must not be requested";

  // Within https the redirects are followed, for the feed and for the package alike.
  {
    std::lock_guard lock(mu);
    redirect_to = server->url("/pkg/sized");
  }
  ASSERT_TRUE(run("download_and_install").ok());
  EXPECT_TRUE(read_file(exe) == package);
}

// What the updater holds in memory is bounded: a feed answer beyond 1 MiB and a package beyond
// its bound (512 MiB; lowered here for the endless body) are refused as soon as that is known,
// long before a server that does not stop is done, and the installed launcher stays.
TEST_F(svc_Updater, OversizedAnswersAreRefusedBeforeMoreIsRead) {
  struct Case {
    const char* name;
    std::string path;
    bool feed;
    std::uint64_t package_bound;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a feed answer of 2 MiB", "/feed/huge", true, 512u << 20,
       "the update feed's answer is larger than 1 MiB (it announces " + std::to_string(huge_feed.size()) + " bytes)"},
      {"a feed answer without an end", "/feed/endless", true, 512u << 20, "the update feed's answer is larger than 1 MiB"},
      {"a package that announces 513 MiB", "/pkg/announced", false, 512u << 20,
       "the update package is larger than 512 MiB (it announces " + std::to_string(513u << 20) + " bytes)"},
      {"a package without an end", "/pkg/endless", false, 4u << 20, "the update package is larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endless_sent = 0;
    auto cfg = config(c.feed ? server->url(c.path) : "");
    cfg.max_package_bytes = c.package_bound;
    auto handler = services::make_updater_service(cfg);
    auto events = std::make_shared<RecordingChannel>();
    auto ctx = context(events);
    if (!c.feed) offer("2.2.0", trusted.signature_file(package), c.path);
    auto offered = call(handler, ctx, "check", json::object());
    vellora::Result<json> r = offered;
    if (!c.feed && offered.ok())
      r = call(handler, ctx, "download_and_install", {{"rid", (*offered)["rid"]}, {"onEvent", {{"__channel__", 3}}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_LT(endless_sent.load(), kEndlessGuard) << "the server had to end the body itself";
    EXPECT_EQ(read_file(exe), "old launcher");
    EXPECT_EQ(files_beside(dir.path), 0);
  }
}

// A package download that receives nothing more ends after the stall bound (a minute; lowered
// here so the test takes seconds) while the server still holds back, and the launcher stays. So
// does the check of an endpoint that accepts the connection and never answers, over http (no
// answer to the request) and https (no answer to the TLS handshake).
TEST_F(svc_Updater, ADownloadThatStallsAndAnEndpointThatNeverAnswersEnd) {
  ScopedEnv bound("VELLORA_TEST_STALL_SECONDS", "3");
  offer("2.2.0", trusted.signature_file(package), "/pkg/stall");
  auto r = run("download_and_install");
  const bool server_still_stalling = stall.stalling();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Operation too slow", 0), 0u) << r.error();
  EXPECT_TRUE(server_still_stalling) << "the download ended only when the server gave up";
  EXPECT_EQ(read_file(exe), "old launcher");
  EXPECT_EQ(files_beside(dir.path), 0);

  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    vl_test::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    auto cfg = config(silent.url(scheme, "/updater/launcher/{{target}}/{{current_version}}"));
    cfg.allow_insecure_transport = scheme == "http";
    auto checked = check(cfg);
    const bool listener_still_silent = !silent.gave_up();
    ASSERT_FALSE(checked.ok());
    EXPECT_FALSE(checked.error().empty());
    EXPECT_GE(silent.accepted(), 1) << checked.error();
    EXPECT_TRUE(listener_still_silent) << "the check ended only when the listener let go: " << checked.error();
  }
}

// The step that writes the new executable (Linux) and the installer (Windows) before either is
// started: a file that cannot be written whole, flushed or closed is an error, never a success
// that leaves a truncated file to start; the descriptor is closed in every case.
TEST(svc_WholeFile, EveryFailingStepIsAnErrorAndTheDescriptorIsClosed) {
  TempDir dir;
  const std::string package(200000, 'p');
  std::ofstream(dir.path / "read-only") << "old";
  struct Case {
    const char* name;
    std::function<int()> open_it;
    std::string bytes;
    std::string want_error;  // empty: success
    std::string file;        // the file's name in the error
  };
  const std::string written = (dir.path / "written").string(), read_only = (dir.path / "read-only").string();
  const Case cases[] = {
      {"a full disk", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, package,
       "cannot write /dev/full: No space left on device", "/dev/full"},
      {"a file that cannot take a write", [&] { return open(read_only.c_str(), O_RDONLY | O_CLOEXEC); }, package,
       "cannot write " + read_only + ": Bad file descriptor", read_only},
      {"a file that cannot be flushed to a disk", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, "",
       "cannot flush /dev/full: Invalid argument", "/dev/full"},
      {"a file written whole", [&] { return open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); },
       package, "", written},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = c.open_it();
    ASSERT_GE(fd, 0);
    auto r = services::write_whole_file(fd, c.bytes, c.file);
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF) << "the descriptor is closed";
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      std::ifstream in(c.file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.want_error);
    }
  }
  std::ifstream in(read_only);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}
