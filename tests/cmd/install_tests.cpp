// install_app against a real HTTP server on loopback, with archives made by real writers.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
#include <winioctl.h>
#include <bzlib.h>
#include <lzma.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <zstd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/install.hpp"
#include "cmd/zip_unpack.hpp"
#include "platform/os_error.hpp"
#include "support/another_account.hpp"
#include "support/folder_link.hpp"
#include "support/local_http_server.hpp"
#include "support/silent_listener.hpp"
#include "support/zip_writer.hpp"
#include "test_support.hpp"

using namespace vellora_launcher;
using namespace vellora_launcher::cmd;
using namespace vl_test;

namespace {

// Records every emit, as the windows would receive them; on_emit, when set, hears of each one
// after it is recorded.
class RecordingSink : public shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), payload);
    }
    if (on_emit) on_emit(event);
    return vellora::Ok();
  }
  std::function<void(std::string_view event)> on_emit;
  bool has_window(std::string_view) override { return true; }
  std::vector<std::uint64_t> values(const std::string& event) {
    std::lock_guard lock(mu_);
    std::vector<std::uint64_t> out;
    for (auto& [e, p] : events_)
      if (e == event) out.push_back(p.at("value").get<std::uint64_t>());
    return out;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// Refuses every emit, as the shell does one whose name it does not take, and counts the tries.
class RefusingSink : public shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json&) override {
    tries++;
    return vellora::Err("refused " + std::string(event));
  }
  bool has_window(std::string_view) override { return true; }
  std::atomic<int> tries{0};
};

// A loopback HTTP server: /f/<name> serves a registered body with its Content-Length.
class Server {
 public:
  explicit Server(std::string host = "127.0.0.1") : http_(std::move(host)) {
    auto& svr = http_.server();
    svr.Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      requests_++;
      std::lock_guard lock(mu_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      res.set_content(it->second, "application/zip");
    });
    // /pieces: 10,000 bytes in three pieces (4096, 4096, 1808), each sent only once the one
    // before has been taken (take_piece()), so no two can arrive in one read however slowly the
    // client runs. One download of it per server.
    svr.Get("/pieces", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.set_content_provider(10000, "application/zip", [this](size_t offset, size_t, httplib::DataSink& sink) {
        static const std::string bytes(10000, 'x');
        const size_t piece = offset / 4096, n = offset < 8192 ? 4096 : 1808;
        if (!pieces_.wait_taken(piece)) return false;
        return sink.write(bytes.data() + offset, n);
      });
    });
    svr.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
        if (offset < 3000) {
          std::string piece(1000, 'c');
          sink.write(piece.data(), piece.size());
        } else {
          sink.done();
        }
        return true;
      });
    });
    svr.Get("/empty", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.set_header("Content-Length", "0");
    });
    svr.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.status = 404;
      res.set_content(std::string(5000, 'z'), "application/zip");
    });
    svr.Get(R"(/redirect/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      requests_++;
      res.set_redirect("/f/" + std::string(req.matches[1]));
    });
    // /chain/<n>: n redirects, then /f/chain.zip.
    svr.Get(R"(/chain/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      requests_++;
      int n = std::stoi(req.matches[1]);
      res.set_redirect(n > 1 ? "/chain/" + std::to_string(n - 1) : "/f/chain.zip");
    });
    // /to?u=<address>: a redirect to anywhere.
    svr.Get("/to", [this](const httplib::Request& req, httplib::Response& res) {
      requests_++;
      res.set_redirect(req.get_param_value("u"));
    });
    // /cut/<n>: announces 10,000 bytes, sends n of them and drops the connection.
    svr.Get(R"(/cut/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      requests_++;
      const size_t n = std::stoul(req.matches[1]);
      res.set_content_provider(10000, "application/zip", [n](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset >= n) return false;
        static const std::string bytes(10000, 'k');
        return sink.write(bytes.data(), n);
      });
    });
    // /stall: announces 10,000 bytes, sends half of them and then nothing, until the test ends
    // (or a guard of two minutes against a hang).
    svr.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      stall_.serve(res, std::string(10000, 's'), 5000);
    });
    http_.start();
  }
  ~Server() {
    stall_.release();
    pieces_.release();
  }
  // Whether /stall is holding back the rest of its body just now.
  bool stalling() const { return stall_.stalling(); }
  // The client has taken a piece of /pieces: the next one may go.
  void take_piece() { pieces_.take(); }
  void put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mu_);
    files_[name] = std::move(bytes);
  }
  std::string url(const std::string& path) const { return http_.url(path); }
  int requests() const { return requests_; }

 private:
  LocalHttpServer http_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::atomic<int> requests_{0};
  vl_test::StallingBody stall_;
  // Counts the pieces of /pieces taken; a response that waits for one goes on when it is taken,
  // when the server ends (a download that stopped after a piece), or after two minutes against a
  // hang.
  class PieceGate {
   public:
    bool wait_taken(size_t n) {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::minutes(2), [&] { return taken_ >= n || released_; });
      return taken_ >= n;
    }
    void take() { change([&] { taken_++; }); }
    void release() { change([&] { released_ = true; }); }

   private:
    void change(const std::function<void()>& f) {
      {
        std::lock_guard lock(mu_);
        f();
      }
      changed_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable changed_;
    size_t taken_ = 0;
    bool released_ = false;
  } pieces_;
};

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Content that makes every coder work: incompressible runs, repeats further back than 32 KiB
// (Deflate64's distance codes 30 and 31) and long runs of one byte (its 16-bit length code).
std::map<std::string, std::string> sample_files() {
  std::string block = random_bytes(48 * 1024, 7);
  std::string big = block + block + block + std::string(300 * 1024, '\0') + random_bytes(20000, 9);
  std::string text;
  for (int i = 0; i < 20000; i++) text += "line " + std::to_string(i % 97) + " of the sample\n";
  return {{"Kestril.exe", big}, {"data/notes.txt", text}, {"data/deep/empty.bin", ""}};
}

// An IPv4 address of this machine that is not a loopback address ("" when it has none).
std::string non_loopback_address() {
  std::string found;
#ifdef _WIN32
  ULONG size = 16 * 1024;
  std::vector<char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int i = 0; i < 3 && rc == ERROR_BUFFER_OVERFLOW; i++) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return "";
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a && found.empty(); a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u && found.empty(); u = u->Next) {
      auto* in = reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr);
      if (in->sin_family != AF_INET || (ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) found = text;
    }
  }
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    found = text;
  }
  freeifaddrs(list);
#endif
  return found;
}

using vl_test::query_escape;

// An archive written by libarchive with exactly the given stored names ("" content and a
// trailing "/" make a folder entry).
std::string libarchive_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  std::vector<char> buf(4 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (auto& [name, bytes] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    bool dir = !name.empty() && name.back() == '/';
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(bytes.size()));
    archive_write_header(a, e);
    if (!dir) archive_write_data(a, bytes.data(), bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// An entry already compressed by a real coder.
ZipEntry packed_entry(std::uint16_t method, std::string name, std::string data, std::string packed, bool wrong_crc = false) {
  ZipEntry e;
  e.method = method;
  e.name = std::move(name);
  e.data = std::move(data);
  e.packed = std::move(packed);
  e.wrong_crc = wrong_crc;
  return e;
}

std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19);
  EXPECT_FALSE(ZSTD_isError(n)) << ZSTD_getErrorName(n);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// One archive of the sample files per compression method, under the top folder "App", and the
// files it holds.
struct MethodArchive {
  std::string method;
  std::string bytes;
  std::map<std::string, std::string> files;
};

#ifndef _WIN32
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// An archive written by 7-Zip with one compression method, top folder "App".
std::string seven_zip(const std::map<std::string, std::string>& files, const std::string& method, const fs::path& work) {
  fs::path src = work / ("src-" + method);
  for (auto& [name, bytes] : files) write_file(src / "App" / name, bytes);
  fs::path out = work / (method + ".zip");
  EXPECT_EQ(run("cd '" + src.string() + "' && 7z a -bd -bso0 -bsp0 -tzip -mm=" + method + " '" + out.string() + "' App"), 0);
  return read_file(out);
}

std::string deflate_zip(const std::map<std::string, std::string>& files, const fs::path& work) {
  return seven_zip(files, "Deflate", work);
}

std::vector<MethodArchive> every_method_archive(const std::map<std::string, std::string>& files, const fs::path& work) {
  std::vector<MethodArchive> out;
  for (const char* m : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"}) out.push_back({m, seven_zip(files, m, work), files});
  // Zstandard: 7-Zip has no writer for it in ZIP, so its entries are assembled from zstd output.
  std::vector<ZipEntry> raw;
  for (auto& [name, bytes] : files) raw.push_back(packed_entry(93, "App/" + name, bytes, zstd_compress(bytes)));
  out.push_back({"Zstandard", zip_archive(raw), files});
  // 7-Zip stores an empty file; other writers compress it too, into an LZMA stream that decodes to
  // nothing (what a raw LZMA1 encoder at preset 6 writes for no input, with its end marker).
  static const std::string empty_lzma("\x09\x14\x05\x00\x5d\x00\x00\x80\x00"
                                      "\x00\x83\xff\xfb\xff\xff\xc0\x00\x00\x00",
                                      19);
  std::vector<ZipEntry> lzma;
  for (auto& [name, bytes] : files) {
    lzma.push_back(bytes.empty() ? packed_entry(14, "App/" + name, bytes, empty_lzma) : packed_entry(0, "App/" + name, bytes, bytes));
    if (bytes.empty()) lzma.back().flags = 2;
  }
  out.push_back({"LZMA-empty-file-compressed", zip_archive(lzma), files});
  return out;
}
#else
// Windows has no 7-Zip to run: the entries are compressed here by the coders' own libraries.
std::string bzip2_compress(const std::string& data) {
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned int>(data.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

// ZIP's LZMA entry: the encoder's version, the length of the properties and the properties, then
// the raw LZMA stream, which here ends with an end marker (flag bit 1 says so).
std::string lzma_zip_data(const std::string& data) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  EXPECT_EQ(lzma_properties_encode(&filters[0], props), LZMA_OK);
  std::string out = {9, 20, 5, 0};
  out.append(reinterpret_cast<const char*>(props), sizeof props);
  lzma_stream z = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&z, filters), LZMA_OK);
  std::string stream(data.size() + data.size() / 2 + 4096, '\0');
  z.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  z.avail_in = data.size();
  z.next_out = reinterpret_cast<std::uint8_t*>(stream.data());
  z.avail_out = stream.size();
  EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
  stream.resize(z.total_out);
  lzma_end(&z);
  return out + stream;
}

std::string deflate_zip(const std::map<std::string, std::string>& files, const fs::path&) {
  std::vector<ZipEntry> entries;
  for (auto& [name, bytes] : files) entries.push_back(packed_entry(8, "App/" + name, bytes, raw_deflate(bytes)));
  return zip_archive(entries);
}

// The files below `dir`, by their names relative to it.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = read_file(e.path());
  return out;
}

std::vector<MethodArchive> every_method_archive(const std::map<std::string, std::string>& files, const fs::path&) {
  std::vector<MethodArchive> out;
  auto one = [&](const char* method, std::uint16_t id, const std::function<std::string(const std::string&)>& coder,
                 std::uint16_t flags = 0) {
    std::vector<ZipEntry> entries;
    for (auto& [name, bytes] : files) {
      entries.push_back(packed_entry(id, "App/" + name, bytes, coder(bytes)));
      entries.back().flags = flags;
    }
    out.push_back({method, zip_archive(entries), files});
  };
  one("Copy", 0, [](const std::string& d) { return d; });
  one("Deflate", 8, raw_deflate);
  one("BZip2", 12, bzip2_compress);
  one("LZMA", 14, lzma_zip_data, 2);
  one("Zstandard", 93, zstd_compress);
  // Deflate64 and PPMd have no writer in any library here: the build machine's 7-Zip wrote these
  // archives of its own sample files (see seven_zip_samples), in the build folder, which Wine
  // shows on drive Z:.
#ifdef VL_SEVEN_ZIP_SAMPLES
  const fs::path samples = fs::path("Z:" VL_SEVEN_ZIP_SAMPLES).make_preferred();
  for (const char* m : {"Deflate64", "PPMd"}) {
    EXPECT_TRUE(fs::is_regular_file(samples / (std::string(m) + ".zip"))) << samples;
    out.push_back({m, read_file(samples / (std::string(m) + ".zip")), files_below(samples / "files" / "App")});
  }
#else
  std::printf("[ SKIPPED  ] Deflate64 and PPMd: the build machine had no 7-Zip to write them\n");
#endif
  return out;
}
#endif

// The download files in the data root (each download has one of its own).
std::vector<std::string> download_files(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with(".download-") || e.path().extension() == ".zip")
      out.push_back(e.path().filename().string());
  return out;
}

class CmdInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(pd.root());
    ASSERT_TRUE(write_default_config().ok());
  }
  Configuration config() { return parse_configuration(read_file(pd.config())).value(); }
  void expect_tree(const fs::path& dir, const std::map<std::string, std::string>& files) {
    for (auto& [name, bytes] : files) {
      ASSERT_TRUE(fs::is_regular_file(dir / name)) << (dir / name);
      EXPECT_TRUE(read_file(dir / name) == bytes) << name;
    }
  }
  TempProgramData pd;
  Server server;
  RecordingSink sink;
};

TEST_F(CmdInstall, ProgressFollowsTheReceivedPieces) {
  // Each progress event tells the server that its piece was taken.
  sink.on_emit = [&](std::string_view) { server.take_piece(); };
  auto r = download_app(sink, server.url("/pieces"), "Kestril");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sink.values("Kestril-progress-event"), (std::vector<std::uint64_t>{40, 81, 100}));
  EXPECT_EQ(read_file(r.value()), std::string(10000, 'x'));
  EXPECT_EQ(download_files(pd.root()), (std::vector<std::string>{r.value().filename().string()}));
}

TEST_F(CmdInstall, RefusedResponsesWriteNothing) {
  fs::create_directories(pd.root() / "Kestril" / "1.0.0");
  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"/missing", "Failed to GET from '"}, {"/chunked", "Failed to get content length from '"},
           {"/f/nothing-here", "Failed to GET from '"}}) {
    auto r = install_app(sink, server.url(path), "Kestril", "2.0.0", "1.0.0");
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), error + server.url(path) + "'");
    EXPECT_TRUE(download_files(pd.root()).empty()) << path;
  }
  auto unreachable = install_app(sink, "http://127.0.0.1:1/x.zip", "Kestril", "2.0.0", "1.0.0");
  EXPECT_EQ(unreachable.error(), "Failed to GET from 'http://127.0.0.1:1/x.zip'");
  EXPECT_TRUE(fs::is_directory(pd.root() / "Kestril" / "1.0.0"));
  EXPECT_EQ(sink.count(), 0u);
}

TEST_F(CmdInstall, ABodyThatBreaksOffAfterTheHeadIsADownloadError) {
  fs::create_directories(pd.root() / "Kestril" / "1.0.0");
  for (size_t sent : {0u, 4096u}) {
    const auto url = server.url("/cut/" + std::to_string(sent));
    auto r = install_app(sink, url, "Kestril", "2.0.0", "1.0.0");
    ASSERT_FALSE(r.ok()) << sent;
    EXPECT_EQ(r.error(), "Error while downloading file") << sent;
    // The head was accepted, so the archive was begun; what arrived goes with the failure.
    EXPECT_TRUE(download_files(pd.root()).empty()) << sent;
    EXPECT_TRUE(fs::is_directory(pd.root() / "Kestril" / "1.0.0"));
    EXPECT_TRUE(config().apps.empty());
  }
}

// A server that sends the head and half the body and then nothing more: the download ends once
// no byte has come for the stall bound (a minute; lowered here so the test takes seconds), while
// the server is still holding back, and the installed version stays. A server that accepts the
// connection and never answers, over http (no answer to the request) or https (no answer to the
// TLS handshake), is given up after the same bound, as no response.
TEST_F(CmdInstall, ADownloadThatStallsEndsAndKeepsTheInstalledVersion) {
  write_file(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe", "installed");
  struct StallBound {
    StallBound() { ::setenv("VELLORA_TEST_STALL_SECONDS", "3", 1); }
    ~StallBound() { ::unsetenv("VELLORA_TEST_STALL_SECONDS"); }
  } bound;
  auto r = install_app(sink, server.url("/stall"), "Kestril", "2.0.0", "1.0.0");
  const bool server_still_stalling = server.stalling();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Error while downloading file");
  EXPECT_TRUE(server_still_stalling) << "the download ended only when the server gave up";
  EXPECT_EQ(sink.values("Kestril-progress-event"), (std::vector<std::uint64_t>{50}));

  for (const std::string scheme : {"http", "https"}) {
    SCOPED_TRACE(scheme);
    vl_test::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const std::string url = silent.url(scheme, "/k.zip");
    auto silence = install_app(sink, url, "Kestril", "2.0.0", "1.0.0");
    const bool listener_still_silent = !silent.gave_up();
    ASSERT_FALSE(silence.ok());
    EXPECT_EQ(silence.error(), "Failed to GET from '" + url + "'");
    EXPECT_GE(silent.accepted(), 1);
    EXPECT_TRUE(listener_still_silent) << "the download ended only when the listener let go";
  }
  EXPECT_EQ(sink.values("Kestril-progress-event"), (std::vector<std::uint64_t>{50}));
  EXPECT_EQ(read_file(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe"), "installed");
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "2.0.0"));
  EXPECT_TRUE(download_files(pd.root()).empty());
  EXPECT_TRUE(config().apps.empty());
}

TEST_F(CmdInstall, EveryRedirectKeepsToTheDownloadRule) {
  const std::string lan = non_loopback_address();
  if (lan.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
  // A server on this machine's own network address: reachable, but plain http outside loopback.
  Server outside(lan);
  outside.put("k.zip", libarchive_zip({{"Kestril.exe", "k"}, {"x", "x"}}));
  server.put("k.zip", libarchive_zip({{"Kestril.exe", "k"}, {"x", "x"}}));
  const std::string away = server.url("/to?u=" + query_escape(outside.url("/f/k.zip")));
  const std::string twice = server.url("/to?u=" + query_escape(server.url("/to?u=" + query_escape(outside.url("/f/k.zip")))));
  for (const auto& url : {away, twice}) {
    auto r = install_app(sink, url, "Kestril", "1.0.0", std::nullopt);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "Failed to GET from '" + url + "'");
  }
  EXPECT_EQ(outside.requests(), 0) << "a refused hop must not be requested";
  EXPECT_TRUE(download_files(pd.root()).empty());
  // A redirect that stays within the rule is followed.
  auto ok = install_app(sink, server.url("/to?u=" + query_escape(server.url("/f/k.zip"))), "Kestril", "1.0.0", std::nullopt);
  EXPECT_TRUE(ok.ok()) << ok.error();
}

TEST_F(CmdInstall, TenRedirectsAreFollowedAnEleventhIsNot) {
  server.put("chain.zip", libarchive_zip({{"Kestril.exe", "k"}, {"x", "x"}}));
  auto ten = install_app(sink, server.url("/chain/10"), "Kestril", "1.0.0", std::nullopt);
  EXPECT_TRUE(ten.ok()) << ten.error();
  auto eleven = install_app(sink, server.url("/chain/11"), "Kestril", "2.0.0", "1.0.0");
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error(), "Failed to GET from '" + server.url("/chain/11") + "'");
  EXPECT_TRUE(fs::is_directory(pd.root() / "Kestril" / "1.0.0"));
}

TEST_F(CmdInstall, EmptyBodySendsNoEventAndFailsToUnpack) {
  auto r = install_app(sink, server.url("/empty"), "Kestril", "1.0.0", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not extract the zip file to the given directory");
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_TRUE(download_files(pd.root()).empty());
}

TEST_F(CmdInstall, EveryCompressionMethodUnpacksByteForByte) {
  for (const auto& [method, bytes, files] : every_method_archive(sample_files(), pd.dir())) {
    server.put(method + ".zip", bytes);
    auto r = install_app(sink, server.url("/f/" + method + ".zip"), "Kestril", "1.0.0", "1.0.0");
    ASSERT_TRUE(r.ok()) << method << ": " << r.error();
    expect_tree(pd.root() / "Kestril" / "1.0.0", files);
    EXPECT_TRUE(download_files(pd.root()).empty()) << method;
    EXPECT_EQ(sink.values("Kestril-progress-event").back(), 100u);
  }
  auto c = config();
  ASSERT_EQ(c.apps.size(), 1u);
  EXPECT_EQ(c.apps[0], (App{"Kestril", (pd.root() / "Kestril" / "1.0.0" / "Kestril.exe").string(), "1.0.0"}));
}

TEST_F(CmdInstall, TopFolderAndNameRules) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::map<std::string, std::string> expected;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"shared top folder is stripped",
       {{"App/", ""}, {"App/Kestril.exe", "exe"}, {"App/data/x.bin", "x"}},
       {{"Kestril.exe", "exe"}, {"data/x.bin", "x"}}, {"App"}},
      {"App does not cover AppX", {{"App/Kestril.exe", "exe"}, {"AppX/readme.txt", "r"}},
       {{"App/Kestril.exe", "exe"}, {"AppX/readme.txt", "r"}}, {}},
      {"a single entry keeps its folder", {{"App/Kestril.exe", "exe"}}, {{"App/Kestril.exe", "exe"}}, {}},
      {"parent steps stay inside", {{"../../evil.exe", "evil"}}, {{"evil.exe", "evil"}}, {}},
      {"backslashes and drive prefixes", {{"C:\\x\\..\\y.txt", "y"}, {"/abs/z.txt", "z"}},
       {{"x/y.txt", "y"}, {"abs/z.txt", "z"}}, {}},
  };
  for (const auto& c : cases) {
    server.put("case.zip", libarchive_zip(c.entries));
    auto r = install_app(sink, server.url("/f/case.zip"), "Lumivar", "3.0.0", "3.0.0");
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    const fs::path target = pd.root() / "Lumivar" / "3.0.0";
    expect_tree(target, c.expected);
    for (auto& name : c.absent) EXPECT_FALSE(fs::exists(target / name)) << c.what;
    EXPECT_FALSE(fs::exists(pd.dir() / "evil.exe"));
    EXPECT_FALSE(fs::exists(pd.root() / "evil.exe"));
  }
  // No Lumivar.exe in the archive: the earlier launcher's name is recorded all the same.
  EXPECT_EQ(config().apps.at(0).path, (pd.root() / "Lumivar" / "3.0.0" / "BrackwoldLumivar.exe").string());
}

TEST_F(CmdInstall, ADamagedArchiveKeepsTheInstalledVersion) {
  const std::map<std::string, std::string> v1 = {{"Kestril.exe", "version one"}};
  server.put("v1.zip", libarchive_zip({{"Kestril.exe", "version one"}, {"readme", "1"}}));
  ASSERT_TRUE(install_app(sink, server.url("/f/v1.zip"), "Kestril", "1.0.0", std::nullopt).ok());

  // Corrupt the compressed data of the big entry: its CRC-32 no longer matches.
  std::string good = deflate_zip(sample_files(), pd.dir());
  std::string bad = good;
  bad[bad.size() / 3] ^= 0x55;
  bad[bad.size() / 3 + 1] ^= 0x55;
  server.put("v2.zip", bad);
  LogCapture logs;
  auto r = install_app(sink, server.url("/f/v2.zip"), "Kestril", "2.0.0", "1.0.0");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not extract the zip file to the given directory");
  EXPECT_TRUE(logs.has(LogLevel::Error, "Could not extract the zip file to the given directory"));
  expect_tree(pd.root() / "Kestril" / "1.0.0", v1);
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "2.0.0"));
  for (auto& e : fs::directory_iterator(pd.root()))
    EXPECT_EQ(e.path().filename().string().find(".staging"), std::string::npos) << e.path();
  EXPECT_EQ(config().apps.at(0).version, "1.0.0");

  // The intact archive replaces 1.0.0 completely.
  server.put("v2.zip", good);
  ASSERT_TRUE(install_app(sink, server.url("/f/v2.zip"), "Kestril", "2.0.0", "1.0.0").ok());
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "1.0.0"));
  expect_tree(pd.root() / "Kestril" / "2.0.0", sample_files());
  EXPECT_EQ(config().apps.at(0).version, "2.0.0");
}

namespace {

#ifndef _WIN32
// The immutable attribute: while it is set, nobody (root included) may rename, remove or change
// the entry, nor (on a folder) add or remove entries in it. A real failure that permissions cannot
// give a test that runs as root.
bool set_immutable(const fs::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Clears the attribute below `dir` wherever the entries have moved meanwhile, so the case can
// tidy up and the temporary folder can go.
void clear_immutable_below(const fs::path& dir) {
  std::error_code ec;
  set_immutable(dir, false);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink()) set_immutable(it->path(), false);
}
#endif

// Files and folders that cannot be renamed or removed while this lives (or until release()):
// on Linux they carry the immutable attribute, on Windows they are held open without
// FILE_SHARE_DELETE, as a running program or a virus scanner holds them. On a pinned folder Linux
// refuses entries to be added or removed, Windows refuses the folder itself to be renamed.
class Pins {
 public:
  explicit Pins(fs::path top) : top_(std::move(top)) {}
  Pins(const Pins&) = delete;
  Pins& operator=(const Pins&) = delete;
  ~Pins() { release(); }

  bool pin(const fs::path& p) {
#ifdef _WIN32
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handles_.push_back(h);
    return true;
#else
    return set_immutable(p, true);
#endif
  }

  void release() {
#ifdef _WIN32
    for (HANDLE h : handles_) ::CloseHandle(h);
    handles_.clear();
#else
    clear_immutable_below(top_);
#endif
  }

 private:
  fs::path top_;
#ifdef _WIN32
  std::vector<HANDLE> handles_;
#endif
};

#ifdef _WIN32
// Whether this system lets a folder be renamed while a file in it is held open without
// FILE_SHARE_DELETE: Windows does not, Wine does.
bool folder_with_a_held_file_moves(const fs::path& scratch) {
  write_file(scratch / "probe" / "held.bin", "h");
  Pins pins(scratch);
  EXPECT_TRUE(pins.pin(scratch / "probe" / "held.bin"));
  std::error_code ec;
  fs::rename(scratch / "probe", scratch / "probe-moved", ec);
  pins.release();
  fs::remove_all(scratch / "probe", ec);
  fs::remove_all(scratch / "probe-moved", ec);
  return !ec;
}
#endif

// The folders an installation parks in the data root, by kind.
std::vector<std::string> parked_in(const fs::path& root, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(root, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

// A swap that fails part of the way: the application config.json names is still there and
// starts, and nothing the installation parked is left where it could be mistaken for a version.
TEST_F(CmdInstall, AFailedSwapKeepsARunnableVersionAndItsRecord) {
  struct Case {
    const char* what;
    std::string new_version;
    std::string pin;       // below <data root>/Kestril, pinned before the second install
    bool on_other_volume;  // <data root>/Kestril becomes a link to a folder on another file system
    bool ok;
    std::string error;
    std::string survivor, survivor_exe;
  };
  const std::string too_long(256, '7');  // a valid folder name to the checks, too long for the system
#ifdef _WIN32
  // Windows refuses the rename of a folder that is held open, Linux the removal of an entry of an
  // immutable one: either way the old version cannot leave its place.
  const std::string pinned_against_the_move = "1.0.0";
#else
  const std::string pinned_against_the_move = ".";
#endif
  std::vector<Case> cases = {
      {"the new version cannot be moved in", too_long, "", false, false, "Could not create the directory", "1.0.0", "version one"},
      {"the old version cannot be moved aside", "2.0.0", pinned_against_the_move, false, false, "Could not delete the directory", "1.0.0", "version one"},
      {"the old version cannot be removed completely", "2.0.0", "1.0.0/data/locked.bin", false, true, "", "2.0.0", "version two"},
      {"a rename across file systems fails", "2.0.0", "", true, false, "Could not delete the directory", "1.0.0", "version one"},
  };
#ifdef _WIN32
  // Where a held file keeps its folder from moving too (Windows; Wine lets it move), the old
  // version cannot even be moved aside.
  if (!folder_with_a_held_file_moves(pd.dir())) cases[2] = {cases[2].what, "2.0.0", cases[2].pin, false, false, "Could not delete the directory", "1.0.0", "version one"};
#endif
  const fs::path app_dir = pd.root() / "Kestril";
  fs::path other_volume;
  server.put("v1.zip", libarchive_zip({{"Kestril.exe", "version one"}, {"data/a.bin", "a"}, {"data/locked.bin", "l"}}));
  server.put("v2.zip", libarchive_zip({{"Kestril.exe", "version two"}, {"data/b.bin", "b"}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pins pins(pd.root());
    ASSERT_TRUE(install_app(sink, server.url("/f/v1.zip"), "Kestril", "1.0.0", std::nullopt).ok());
    if (!c.pin.empty() && !pins.pin(app_dir / c.pin))
      GTEST_SKIP() << "this file system or user cannot pin a file";
    if (c.on_other_volume) {
      // The application's folder moved to another disk and linked back, as a user short of
      // space may do: a rename between the two cannot work.
#ifdef _WIN32
      // Wine shows Linux's /dev/shm, a file system of its own, as Z:\dev\shm.
      std::string why;
      char tmpl[] = "Z:\\dev\\shm\\vl-install-XXXXXX";
      if (!fs::is_directory("Z:\\dev\\shm") || !::mkdtemp(tmpl)) {
        why = "no second volume at Z:\\dev\\shm";
      } else {
        fs::copy(app_dir, fs::path(tmpl) / "Kestril", fs::copy_options::recursive);
        fs::rename(app_dir, pd.root() / "Kestril-here");
        why = make_junction(app_dir, fs::path(tmpl) / "Kestril");
        if (!why.empty()) {
          fs::rename(pd.root() / "Kestril-here", app_dir);
          fs::remove_all(tmpl);
        } else {
          fs::remove_all(pd.root() / "Kestril-here");
          other_volume = tmpl;
        }
      }
      if (!why.empty()) {
        std::printf("[ SKIPPED  ] %s: %s\n", c.what, why.c_str());
        fs::remove_all(app_dir);
        continue;
      }
#else
      std::string tmpl = "/dev/shm/vl-install-XXXXXX";
      struct stat here {}, there {};
      if (!fs::is_directory("/dev/shm") || !::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm";
      ::stat(pd.root().c_str(), &here);
      ::stat(tmpl.c_str(), &there);
      if (here.st_dev == there.st_dev) {
        fs::remove_all(tmpl);
        GTEST_SKIP() << "/dev/shm is on the same file system as the temporary folder";
      }
      fs::copy(app_dir, tmpl, fs::copy_options::recursive);
      fs::remove_all(app_dir);
      fs::create_directory_symlink(tmpl, app_dir);
      other_volume = tmpl;
#endif
    }

    auto r = install_app(sink, server.url("/f/v2.zip"), "Kestril", c.new_version, "1.0.0");
    EXPECT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    if (!c.ok && !r.ok()) {
      EXPECT_EQ(r.error(), c.error);
    }

    // config.json names one version of Kestril, and its executable is the complete one.
    auto apps = config().apps;
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].version, c.survivor);
    EXPECT_EQ(read_file(apps[0].path), c.survivor_exe);
    EXPECT_EQ(entries_of(app_dir), std::set<std::string>{c.survivor});
    EXPECT_EQ(entries_of(app_dir / c.survivor), (std::set<std::string>{"Kestril.exe", "data"}));
    if (c.survivor == "1.0.0") {
      EXPECT_EQ(read_file(app_dir / "1.0.0" / "data" / "locked.bin"), "l");
    }
    EXPECT_TRUE(parked_in(pd.root(), ".staging-").empty());
    EXPECT_TRUE(parked_in(pd.root(), ".old-").empty());

    pins.release();
    for (auto& t : parked_in(pd.root(), ".trash-")) fs::remove_all(pd.root() / t);
#ifdef _WIN32
    // A junction goes by itself: its target is removed below.
    if (!other_volume.empty()) ::RemoveDirectoryW(app_dir.c_str());
#endif
    fs::remove_all(app_dir);
    if (!other_volume.empty()) fs::remove_all(other_volume);
    other_volume.clear();
  }
}

// The process is killed in the middle of the swap, once with the old version moved aside and once
// with the new one moved in as well. The next start, or the next installation of the application,
// puts the old version back: config.json, which still names it, names a program that starts.
TEST_F(CmdInstall, AKillDuringTheSwapIsRepairedAtTheNextStartOrInstall) {
  const fs::path app_dir = pd.root() / "Kestril";
  const fs::path archive = pd.dir() / "v2.zip";
  server.put("v1.zip", libarchive_zip({{"Kestril.exe", "version one"}, {"data/a.bin", "a"}}));
  server.put("v3.zip", libarchive_zip({{"Kestril.exe", "version three"}, {"x", "x"}}));
  const std::string v2 = libarchive_zip({{"Kestril.exe", "version two"}, {"data/b.bin", "b"}});
  for (const char* step : {"parked", "moved-in"}) {
    for (bool by_start : {true, false}) {
      SCOPED_TRACE(std::string(step) + (by_start ? ", repaired at start-up" : ", repaired by the next install"));
      ASSERT_TRUE(install_app(sink, server.url("/f/v1.zip"), "Kestril", "1.0.0", std::nullopt).ok());
      write_file(archive, v2);

#ifdef _WIN32
      // Ended by TerminateProcess at the step, as abruptly as a kill.
      ::setenv("VL_KILL_AT_STEP", step, 1);
      ::setenv("VL_KILL_ARCHIVE", utf8(archive).c_str(), 1);
      const DWORD code = run_this_test_alone("CmdInstallKilled.SwapChild");
      ::unsetenv("VL_KILL_AT_STEP");
      ::unsetenv("VL_KILL_ARCHIVE");
      ASSERT_EQ(code, 9u);
#else
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        install_hooks::during_swap = [step](std::string_view at) {
          if (at == step) ::kill(::getpid(), SIGKILL);
        };
        (void)extract_app(archive, "Kestril", "2.0.0", "1.0.0");
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
#endif
      // What the kill left: the version config.json names is not where it was.
      ASSERT_FALSE(fs::exists(app_dir / "1.0.0"));

      if (by_start) {
        recover_interrupted_installs();
        auto apps = config().apps;
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].version, "1.0.0");
        EXPECT_EQ(read_file(apps[0].path), "version one");
        EXPECT_EQ(read_file(app_dir / "1.0.0" / "data" / "a.bin"), "a");
      } else {
        // The killed run moved 1.0.0 aside; a new installation (that does not replace it) first
        // puts it back.
        ASSERT_TRUE(install_app(sink, server.url("/f/v3.zip"), "Kestril", "3.0.0", std::nullopt).ok());
        EXPECT_EQ(read_file(app_dir / "1.0.0" / "Kestril.exe"), "version one");
        EXPECT_EQ(read_file(app_dir / "3.0.0" / "Kestril.exe"), "version three");
        EXPECT_EQ(config().apps.at(0).version, "3.0.0");
      }
      EXPECT_TRUE(parked_in(pd.root(), ".staging-").empty());
      EXPECT_TRUE(parked_in(pd.root(), ".old-").empty());
      EXPECT_TRUE(parked_in(pd.root(), ".trash-").empty());
      EXPECT_TRUE(parked_in(pd.root(), ".new-").empty());
      // config.json never recorded 2.0.0: it does not stay beside the version that came back.
      EXPECT_FALSE(fs::exists(app_dir / "2.0.0"));
      fs::remove_all(app_dir);
    }
  }
}

#ifdef _WIN32
// The killed half of the test above, started by it (and doing nothing in a normal run): it swaps
// version 2.0.0 in and ends at once at the step it is given, in the parent's ProgramData.
TEST(CmdInstallKilled, SwapChild) {
  const wchar_t* step = ::_wgetenv(L"VL_KILL_AT_STEP");
  const wchar_t* archive = ::_wgetenv(L"VL_KILL_ARCHIVE");
  if (!step || !archive) GTEST_SKIP() << "runs only as the killed process of AKillDuringTheSwapIsRepairedAtTheNextStartOrInstall";
  const std::string at = utf8(fs::path(step));
  install_hooks::during_swap = [at](std::string_view s) {
    if (s == at) ::TerminateProcess(::GetCurrentProcess(), 9);
  };
  (void)extract_app(fs::path(archive), "Kestril", "2.0.0", "1.0.0");
  ::TerminateProcess(::GetCurrentProcess(), 0);
}
#endif

TEST_F(CmdInstall, AWrongChecksumFailsForEveryDecoder) {
  const std::string data = random_bytes(5000, 1) + std::string(5000, 'a');
  for (std::uint16_t method : {0, 8, 93}) {
    std::string packed = method == 0 ? data : method == 8 ? raw_deflate(data) : zstd_compress(data);
    server.put("crc.zip", zip_archive({packed_entry(method, "Kestril.exe", data, packed, true), packed_entry(0, "ok.txt", "ok", "ok")}));
    auto r = install_app(sink, server.url("/f/crc.zip"), "Kestril", "1.0.0", std::nullopt);
    ASSERT_FALSE(r.ok()) << method;
    EXPECT_EQ(r.error(), "Could not extract the zip file to the given directory") << method;
    EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "1.0.0")) << method;
    // The same entry with its true checksum installs.
    server.put("crc.zip", zip_archive({packed_entry(method, "Kestril.exe", data, packed), packed_entry(0, "ok.txt", "ok", "ok")}));
    ASSERT_TRUE(install_app(sink, server.url("/f/crc.zip"), "Kestril", "1.0.0", "1.0.0").ok()) << method;
    EXPECT_TRUE(read_file(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe") == data);
    fs::remove_all(pd.root() / "Kestril");
  }
}

TEST_F(CmdInstall, EmptyCurrentVersionReplacesEveryVersionAndMissingOnesAreNoError) {
  server.put("k.zip", libarchive_zip({{"Kestril.exe", "k"}, {"other", "o"}}));
  fs::create_directories(pd.root() / "Kestril" / "0.1.0");
  fs::create_directories(pd.root() / "Kestril" / "0.2.0");
  ASSERT_TRUE(install_app(sink, server.url("/f/k.zip"), "Kestril", "1.0.0", "9.9.9").ok());
  EXPECT_TRUE(fs::exists(pd.root() / "Kestril" / "0.1.0"));
  ASSERT_TRUE(install_app(sink, server.url("/redirect/k.zip"), "Kestril", "1.1.0", "").ok());
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "0.1.0"));
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "1.0.0"));
  EXPECT_EQ(read_file(pd.root() / "Kestril" / "1.1.0" / "Kestril.exe"), "k");
}

TEST_F(CmdInstall, RecordsTheFirstEntryOfItsNameOrAppends) {
  Configuration c = default_configuration();
  const std::string other = (pd.root() / "Lumivar" / "1.0.0" / "Lumivar.exe").string();
  const std::string second = (pd.root() / "Kestril" / "0.5.0" / "Kestril.exe").string();
  write_file(other, "l");
  write_file(second, "k");
  c.apps = {{"Lumivar", other, "1.0.0"}, {"Kestril", second, "0.5.0"}, {"Kestril", second, "0.5.0"}};
  ASSERT_TRUE(write_config_to_file(c, pd.root()).ok());
  server.put("k.zip", libarchive_zip({{"Kestril.exe", "k2"}, {"x", "x"}}));
  ASSERT_TRUE(install_app(sink, server.url("/f/k.zip"), "Kestril", "2.0.0", std::nullopt).ok());
  const std::string exe = (pd.root() / "Kestril" / "2.0.0" / "Kestril.exe").string();
  EXPECT_EQ(config().apps, (std::vector<App>{{"Lumivar", other, "1.0.0"}, {"Kestril", exe, "2.0.0"}, {"Kestril", second, "0.5.0"}}));

  server.put("b.zip", libarchive_zip({{"Brontesk.exe", "b"}, {"y", "y"}}));
  ASSERT_TRUE(install_app(sink, server.url("/f/b.zip"), "Brontesk", "0.1.0", std::nullopt).ok());
  EXPECT_EQ(config().apps.back().name, "Brontesk");
  EXPECT_EQ(config().apps.size(), 4u);
}

TEST_F(CmdInstall, ArgumentsAreCheckedBeforeAnyRequest) {
  const std::string url = server.url("/f/k.zip");
  struct Case {
    std::string url, app, version;
    std::optional<std::string> current;
    std::string error;  // how the reply starts
  };
  using namespace std::string_literals;
  const std::string app = "Unknown application name", version = "Invalid version", current = "Invalid current version",
                    address = "Refused to download from";
  const std::vector<Case> cases = {
      {url, "logs", "1.0.0", std::nullopt, app},       {url, "kestril", "1.0.0", std::nullopt, app},
      {url, "Kestril", "..", std::nullopt, version},   {url, "Kestril", "", std::nullopt, version},
      {url, "Kestril", "a\\b", std::nullopt, version}, {url, "Kestril", "a:b", std::nullopt, version},
      {url, "Kestril", "a/b", std::nullopt, version},  {url, "Kestril", "1.0.0", "..", current},
      {url, "Kestril", "1.0.0", "x/../..", current},
      // The system reads a path only up to a NUL ("2.0.0\0x" is the folder "2.0.0", "..\0" is
      // ".."); Windows drops a trailing dot or space ("..." and ".. " are "..").
      {url, "Kestril", "2.0.0\0x"s, std::nullopt, version}, {url, "Kestril", "2.0.0\n", std::nullopt, version},
      {url, "Kestril", "...", std::nullopt, version},  {url, "Kestril", "2.0.0 ", std::nullopt, version},
      {url, "Kestril", "1.0.0", "..\0"s, current},     {url, "Kestril", "1.0.0", ".. ", current},
      {url, "Kestril", "1.0.0", "1.0.0.", current},
      {"http://example.com/k.zip", "Kestril", "1.0.0", std::nullopt, address},
      {"ftp://127.0.0.1/k.zip", "Kestril", "1.0.0", std::nullopt, address},
      {"file:///etc/passwd", "Kestril", "1.0.0", std::nullopt, address},
  };
  for (const auto& c : cases) {
    auto r = install_app(sink, c.url, c.app, c.version, c.current);
    ASSERT_FALSE(r.ok()) << c.app << " " << debug_quoted(c.version);
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  }
  EXPECT_EQ(server.requests(), 0);
  EXPECT_TRUE(download_files(pd.root()).empty());

  EXPECT_TRUE(is_allowed_download_url("https://updates.example.com/k.zip"));
  EXPECT_TRUE(is_allowed_download_url("http://localhost:8080/k.zip"));
  EXPECT_TRUE(is_allowed_download_url("http://127.10.0.1/k.zip"));
  EXPECT_TRUE(is_allowed_download_url("http://[::1]:80/k.zip"));
  EXPECT_FALSE(is_allowed_download_url("http://128.0.0.1/k.zip"));
  EXPECT_FALSE(is_allowed_download_url("http://localhost.example.com/k.zip"));
  EXPECT_FALSE(is_allowed_download_url("not a url"));
}

TEST_F(CmdInstall, ConcurrentInstallsAndACredentialUpdateLoseNothing) {
  for (const char* app : {"Kestril", "Lumivar", "Brontesk"})
    server.put(std::string(app) + ".zip", deflate_zip({{std::string(app) + ".exe", random_bytes(300000, 3)}, {"x", "y"}}, pd.dir() / app));
  std::vector<std::thread> threads;
  std::vector<RecordingSink> sinks(3);
  int k = 0;
  for (const char* app : {"Kestril", "Lumivar", "Brontesk"}) {
    threads.emplace_back([&, app, k] {
      auto r = install_app(sinks[static_cast<size_t>(k)], server.url("/f/" + std::string(app) + ".zip"), app, "1.0.0", std::nullopt);
      EXPECT_TRUE(r.ok()) << app << ": " << r.error();
    });
    k++;
  }
  threads.emplace_back([] { EXPECT_TRUE(update_config_credentials("tok", "idt", 11, 22).ok()); });
  for (auto& t : threads) t.join();
  auto c = config();
  EXPECT_EQ(c.apps.size(), 3u);
  for (const char* app : {"Kestril", "Lumivar", "Brontesk"}) {
    bool found = false;
    for (auto& a : c.apps) found = found || (a.name == app && a.version == "1.0.0");
    EXPECT_TRUE(found) << app;
  }
  EXPECT_EQ(c.credentials, (Credentials{"tok", "idt", 11}));
  EXPECT_EQ(c.authtimeout, 22);
}

// The page may start a second installation of an application before the first has answered.
// Each downloads to a file of its own, so neither deletes what the other is still writing: both
// succeed, one version is left, and no download file.
TEST_F(CmdInstall, TwoInstallsOfOneApplicationAtOnceBothSucceed) {
  server.put("k.zip", deflate_zip({{"Kestril.exe", random_bytes(2000000, 5)}, {"x", "y"}}, pd.dir() / "k"));
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    std::vector<RecordingSink> sinks(2);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sinks.size(); i++)
      threads.emplace_back([&, i] {
        auto r = install_app(sinks[i], server.url("/f/k.zip"), "Kestril", "2.0.0", "1.0.0");
        EXPECT_TRUE(r.ok()) << i << ": " << r.error();
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(entries_of(pd.root() / "Kestril"), (std::set<std::string>{"2.0.0"}));
    EXPECT_TRUE(download_files(pd.root()).empty());
    auto c = config();
    ASSERT_EQ(c.apps.size(), 1u);
    EXPECT_EQ(c.apps[0].version, "2.0.0");
  }
}

// A removal of the application that comes while an installation of it swaps its folders waits
// for the installation to end and then removes what it installed: neither works in the other's
// folders, the removal succeeds, and nothing is left that config.json would not name.
TEST_F(CmdInstall, ARemovalDuringTheSwapWaitsForItAndThenRemovesTheNewVersion) {
  server.put("k1.zip", libarchive_zip({{"Kestril.exe", "version one"}, {"data/a.bin", "a"}}));
  server.put("k2.zip", libarchive_zip({{"Kestril.exe", "version two"}, {"data/b.bin", "b"}}));
  ASSERT_TRUE(install_app(sink, server.url("/f/k1.zip"), "Kestril", "1.0.0", std::nullopt).ok());

  std::mutex mu;
  std::condition_variable changed;
  bool removal_waits = false;
  std::optional<vellora::Result<nlohmann::ordered_json>> removed;
  std::thread removal;
  struct Hooks {
    std::thread& removal;
    ~Hooks() {
      install_hooks::during_swap = nullptr;
      if (removal.joinable()) removal.join();
      install_hooks::waiting_for_app_folder = nullptr;
    }
  } hooks{removal};
  install_hooks::waiting_for_app_folder = [&](std::string_view app) {
    std::lock_guard lock(mu);
    if (app == "Kestril") removal_waits = true;
    changed.notify_all();
  };
  install_hooks::during_swap = [&](std::string_view step) {
    if (step != "parked" || removal.joinable()) return;
    removal = std::thread([&] {
      auto r = uninstall_app("Kestril");
      std::lock_guard lock(mu);
      removed = std::move(r);
      changed.notify_all();
    });
    // The swap goes on once the removal waits for it, or, were nothing to keep them apart, once
    // the removal has run in the middle of it (a bound against a hang, not a timing).
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(120), [&] { return removal_waits || removed.has_value(); });
  };
  auto installed = install_app(sink, server.url("/f/k2.zip"), "Kestril", "2.0.0", "1.0.0");
  install_hooks::during_swap = nullptr;
  if (removal.joinable()) removal.join();
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_TRUE(removed.has_value()) << "no removal was started";
  ASSERT_TRUE(removed->ok()) << removed->error();
  EXPECT_TRUE(removal_waits) << "the removal did not wait for the swap";
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril"));
  EXPECT_TRUE(config().apps.empty());
  EXPECT_TRUE(parked_in(pd.root(), ".old-").empty());
  EXPECT_TRUE(parked_in(pd.root(), ".new-").empty());
}

TEST(CmdSanitisedNames, Table) {
  using V = std::optional<std::vector<std::string>>;
  const V refused = std::nullopt;
  const std::vector<std::pair<std::string, V>> cases = {
      {"a/b/c.txt", V{{"a", "b", "c.txt"}}}, {"../../evil.exe", V{{"evil.exe"}}}, {"/etc/passwd", V{{"etc", "passwd"}}},
      {"C:\\Windows\\x", V{{"Windows", "x"}}}, {"./a/./b", V{{"a", "b"}}}, {std::string("ok\0/../x", 8), V{{"ok"}}},
      {"dir/", V{{"dir"}}}, {"..", V{std::vector<std::string>{}}}, {"C:evil.exe", V{{"evil.exe"}}}, {"d:..\\x", V{{"x"}}},
      {"C:", V{std::vector<std::string>{}}},
      // Only the whole name's first part may carry a drive; anything else with a ":" is refused.
      {"App/Z:tmp/x.txt", refused}, {"App\\C:\\Windows\\x", refused}, {"App/a.exe:stream", refused},
      {"C:D:x", refused}, {"App/x:", refused},
      // Windows drops a trailing dot or space: ".. " would be the parent.
      {"App/.. /x", refused}, {"App/... /x", refused}, {"App/x.", refused}, {"App/...", refused},
      // Device names, with any case or extension.
      {"App/CON", refused}, {"App/nul.txt", refused}, {"App/Com1.log", refused}, {"App/lpt9", refused},
      {"App/AUX .x", refused}, {"App/COM\xc2\xb9", refused}, {"App/conin$", refused},
      {"App/CONSOLE.txt", V{{"App", "CONSOLE.txt"}}}, {"App/COM10", V{{"App", "COM10"}}}, {"App/.hidden", V{{"App", ".hidden"}}},
  };
  for (auto& [name, expected] : cases) EXPECT_EQ(sanitised_components(name), expected) << name;
}

// The commands' error texts for failures of the disk, each brought about for real, and for a
// progress event that cannot be emitted. The shell refuses only event names it does not take, and
// install_app takes only the three application names, so only a sink that refuses brings that one
// about.
// Another account's files, folders and links at the names of the entries an installation makes in
// the data root (its download, staging folder, the parked old version, its marker and the trash):
// at each name it draws, and at every name that counting its entries from 0 in this run would
// give. The installation makes its own entries under other names and completes, and writes into,
// moves or removes nothing that was planted, nor what the links lead to.
TEST_F(CmdInstall, EntriesPlantedAtItsNamesAreNeverUsed) {
  server.put("v1.zip", libarchive_zip({{"Kestril.exe", "version one"}, {"data/a.bin", "a"}}));
  server.put("v2.zip", libarchive_zip({{"Kestril.exe", "version two"}, {"data/b.bin", "b"}}));
  // This run's mark, as the name of each of its entries shows it.
  auto first = download_app(sink, server.url("/f/v1.zip"), "Kestril");
  ASSERT_TRUE(first.ok()) << first.error();
  fs::remove(first.value());
  const std::string download = ".download-Kestril-", name = first.value().filename().string();
  const std::string mark = name.substr(download.size(), name.find('-', download.size()) - download.size());
  struct Case {
    const char* what;
    std::string version;
    std::optional<std::string> current;
    std::string exe;
    std::vector<std::string> sorts;  // the sorts of entries it makes
  };
  const std::vector<Case> cases = {
      {"a first installation", "1.0.0", std::nullopt, "version one", {".download", ".staging", ".new"}},
      {"an update that replaces it", "2.0.0", "1.0.0", "version two", {".download", ".staging", ".old", ".new", ".trash"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Planted planted(pd.dir() / ("outside-" + c.version));
    std::vector<fs::path> counted;
    for (int n = 0; n < 64; n++) {
      const std::string k = "Kestril-" + mark + "-" + std::to_string(n);
      for (const std::string& entry : {".download-" + k + ".zip", ".staging-" + k, ".old-" + k + "-1.0.0",
                                       ".new-" + k + "-" + c.version, ".trash-" + k})
        counted.push_back(pd.root() / entry);
    }
    planted.plant_at(counted);
    planted.at_drawn_names();

    auto r = install_app(sink, server.url("/f/v" + c.version.substr(0, 1) + ".zip"), "Kestril", c.version, c.current);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_file(pd.root() / "Kestril" / c.version / "Kestril.exe"), c.exe);
    EXPECT_EQ(entries_of(pd.root() / "Kestril"), std::set<std::string>{c.version});
    EXPECT_EQ(config().apps.at(0).version, c.version);
    for (const auto& sort : c.sorts) EXPECT_EQ(planted.drawn(sort), planted.kinds().size() + 1) << sort;
    planted.expect_untouched();
    std::set<std::string> expected = planted.names();
    expected.insert({"config.json", "Kestril"});
    EXPECT_EQ(entries_of(pd.root()), expected) << "an entry of the installation was left";
  }
}

// Entries at the tidying's names that look left by an earlier run which ended before it could
// tidy up, but belong to another account (one that may write into the data root): an old version
// to put back, where nothing is now; the marker of a moved-in version, beside one that config.json
// does not record; a staging and a trash folder. None of them was made by this account's
// launcher, so the tidying at start-up moves and removes nothing for them: the planted folder does
// not become a version of the application, and the installed versions stay.
TEST_F(CmdInstall, TheTidyingLeavesAloneWhatAnotherAccountLeftAtItsNames) {
  server.put("v1.zip", libarchive_zip({{"Kestril.exe", "version one"}}));
  server.put("v3.zip", libarchive_zip({{"Kestril.exe", "version three"}}));
  ASSERT_TRUE(install_app(sink, server.url("/f/v1.zip"), "Kestril", "1.0.0", std::nullopt).ok());
  ASSERT_TRUE(install_app(sink, server.url("/f/v3.zip"), "Kestril", "3.0.0", std::nullopt).ok());
  ASSERT_EQ(config().apps.at(0).version, "3.0.0");
  const std::string k = "Kestril-0123456789abcdef.1-0123456789abcdef";
  const std::vector<std::pair<std::string, std::string>> planted = {
      {".old-" + k + "-9.9.9", "Kestril.exe"},
      {".new-" + k + "-1.0.0", ""},
      {".staging-" + k, "Kestril.exe"},
      {".trash-" + k, "Kestril.exe"},
  };
  std::vector<fs::path> given;
  for (const auto& [name, inside] : planted) {
    const fs::path p = pd.root() / name;
    if (inside.empty()) {
      write_file(p, "");
    } else {
      write_file(p / inside, "planted");
      given.push_back(p / inside);
    }
    given.push_back(p);
  }
  const std::string why = give_to_another_account(given);
  if (!why.empty()) GTEST_SKIP() << why;

  recover_interrupted_installs();

  EXPECT_EQ(entries_of(pd.root() / "Kestril"), (std::set<std::string>{"1.0.0", "3.0.0"}));
  EXPECT_EQ(read_file(pd.root() / "Kestril" / "1.0.0" / "Kestril.exe"), "version one");
  for (const auto& [name, inside] : planted) {
    SCOPED_TRACE(name);
    const fs::path p = pd.root() / name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(p)));
    if (!inside.empty()) {
      EXPECT_EQ(read_file(p / inside), "planted");
    }
  }
}

TEST_F(CmdInstall, FailuresAnswerWithTheirTexts) {
  server.put("k.zip", libarchive_zip({{"Kestril.exe", "k"}}));
  const fs::path cache = pd.root() / "domains" / "Cache" / "dom1" / "proj1";
  RefusingSink refusing;
  struct Case {
    const char* what;
    std::string file_to_pin;  // pinned, so its folder cannot be removed ("" for none)
    std::function<void()> prepare;
    std::function<vellora::Result<void>()> run;
    std::string error;
  };
  auto as_void = [](auto r) -> vellora::Result<void> {
    if (!r.ok()) return vellora::Err(r.error());
    return vellora::Ok();
  };
  // Each download's file is made new under a name of its own; a folder put at every name the
  // download tries (each just before it tries it) leaves it none. The last one is in the text.
  fs::path blocked_download;
  int tried = 0;
  const std::vector<Case> cases = {
      {"the download's file cannot be created", "",
       [&] {
         fresh_name_hooks::before_make = [&](const fs::path& p) {
           fs::create_directories(p);
           blocked_download = p;
           tried++;
         };
       },
       [&] {
         auto r = as_void(install_app(sink, server.url("/f/k.zip"), "Kestril", "1.0.0", std::nullopt));
         fresh_name_hooks::before_make = nullptr;
         EXPECT_EQ(tried, kFreshNameTries);
         for (auto& e : fs::directory_iterator(pd.root()))
           if (e.path().filename().string().starts_with(".download-")) fs::remove(e.path());
         return r;
       },
       ""},
      {"the progress event cannot be emitted", "",
       [&] { write_file(pd.root() / "Brontesk" / "1.0.0" / "Brontesk.exe", "installed"); },
       [&] { return as_void(install_app(refusing, server.url("/pieces"), "Brontesk", "2.0.0", "1.0.0")); },
       "Failed to emit the download progress event"},
      {"an application folder that cannot be removed", (pd.root() / "Lumivar" / "1.0.0" / "Lumivar.exe").string(),
       [&] { write_file(pd.root() / "Lumivar" / "1.0.0" / "Lumivar.exe", "l"); },
       [&] { return as_void(uninstall_app("Lumivar")); }, "Could not delete the directory"},
      {"a module cache that cannot be cleared", (cache / "a" / "b.bin").string(),
       [&] { write_file(cache / "a" / "b.bin", "data"); },
       [&] { return as_void(clear_project_cache("dom1", "proj1")); },
#ifdef _WIN32
       "Failed to clear project cache: " + vellora_launcher::platform::os_error_from_native(vellora_launcher::platform::kOsErrorSharingViolation).text},
#else
       "Failed to clear project cache: Operation not permitted (os error 1)"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    Pins pins(pd.root());
    const bool pinned = !c.file_to_pin.empty();
    if (pinned && !pins.pin(c.file_to_pin)) {
      std::printf("skipped (this system cannot pin a file): %s\n", c.what);
      continue;
    }
    auto r = c.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error.empty() ? "Failed to create file '" + blocked_download.string() + "'" : c.error);
    if (pinned) {
      EXPECT_TRUE(fs::exists(c.file_to_pin)) << "what could not be removed is still there";
    }
  }
  // The refused event ended the download at its first piece, and the installed version stayed.
  EXPECT_EQ(refusing.tries, 1);
  EXPECT_EQ(read_file(pd.root() / "Brontesk" / "1.0.0" / "Brontesk.exe"), "installed");
  EXPECT_FALSE(fs::exists(pd.root() / "Brontesk" / "2.0.0"));
}

}  // namespace
