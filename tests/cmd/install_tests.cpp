// install_app against a real HTTP server on loopback, with archives made by real writers.
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/install.hpp"
#include "cmd/zip_unpack.hpp"
#include "test_support.hpp"

using namespace vellora_launcher;
using namespace vellora_launcher::cmd;
using namespace vl_test;

namespace {

// Records every emit, as the windows would receive them.
class RecordingSink : public shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
    return vellora::Ok();
  }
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

// A loopback HTTP server: /f/<name> serves a registered body with its Content-Length.
class Server {
 public:
  Server() {
    svr_.Get(R"(/f/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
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
    svr_.Get("/pieces", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.set_content_provider(10000, "application/zip", [](size_t offset, size_t, httplib::DataSink& sink) {
        // Three pieces, each given time to arrive on its own.
        static const std::string bytes(10000, 'x');
        size_t n = offset < 8192 ? 4096 : 1808;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sink.write(bytes.data() + offset, n);
        return true;
      });
    });
    svr_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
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
    svr_.Get("/empty", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.set_header("Content-Length", "0");
    });
    svr_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      requests_++;
      res.status = 404;
      res.set_content(std::string(5000, 'z'), "application/zip");
    });
    svr_.Get(R"(/redirect/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      requests_++;
      res.set_redirect("/f/" + std::string(req.matches[1]));
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Server() {
    svr_.stop();
    thread_.join();
  }
  void put(const std::string& name, std::string bytes) {
    std::lock_guard lock(mu_);
    files_[name] = std::move(bytes);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::atomic<int> requests_{0};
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

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// An archive written by 7-Zip with one compression method, top folder "App".
std::string seven_zip(const std::map<std::string, std::string>& files, const std::string& method, const fs::path& work) {
  fs::path src = work / ("src-" + method);
  for (auto& [name, bytes] : files) write_file(src / "App" / name, bytes);
  fs::path out = work / (method + ".zip");
  EXPECT_EQ(run("cd '" + src.string() + "' && 7z a -bd -bso0 -bsp0 -tzip -mm=" + method + " '" + out.string() + "' App"), 0);
  return read_file(out);
}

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

void put16(std::string& s, unsigned v) { s.push_back(char(v & 0xFF)), s.push_back(char((v >> 8) & 0xFF)); }
void put32(std::string& s, std::uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A ZIP assembled by hand from already-compressed entries (method, name, data, packed data).
struct RawEntry {
  std::uint16_t method;
  std::string name, data, packed;
  bool wrong_crc = false;
};
std::string assemble_zip(const std::vector<RawEntry>& entries) {
  std::string body, cd;
  for (auto& e : entries) {
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))) ^ (e.wrong_crc ? 1u : 0u);
    std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    put32(body, 0x04034b50), put16(body, 63), put16(body, 0), put16(body, e.method), put16(body, 0), put16(body, 0);
    put32(body, crc), put32(body, static_cast<std::uint32_t>(e.packed.size())), put32(body, static_cast<std::uint32_t>(e.data.size()));
    put16(body, static_cast<unsigned>(e.name.size())), put16(body, 0);
    body += e.name + e.packed;
    put32(cd, 0x02014b50), put16(cd, 63), put16(cd, 63), put16(cd, 0), put16(cd, e.method), put16(cd, 0), put16(cd, 0);
    put32(cd, crc), put32(cd, static_cast<std::uint32_t>(e.packed.size())), put32(cd, static_cast<std::uint32_t>(e.data.size()));
    put16(cd, static_cast<unsigned>(e.name.size())), put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, 0);
    put32(cd, offset);
    cd += e.name;
  }
  std::string eocd;
  put32(eocd, 0x06054b50), put16(eocd, 0), put16(eocd, 0), put16(eocd, static_cast<unsigned>(entries.size()));
  put16(eocd, static_cast<unsigned>(entries.size())), put32(eocd, static_cast<std::uint32_t>(cd.size()));
  put32(eocd, static_cast<std::uint32_t>(body.size())), put16(eocd, 0);
  return body + cd + eocd;
}

std::string zstd_compress(const std::string& data, const fs::path& work) {
  write_file(work / "zin", data);
  EXPECT_EQ(run("zstd -q -f -19 '" + (work / "zin").string() + "' -o '" + (work / "zout").string() + "'"), 0);
  return read_file(work / "zout");
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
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
  auto r = download_app(sink, server.url("/pieces"), "Kestril");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(sink.values("Kestril-progress-event"), (std::vector<std::uint64_t>{40, 81, 100}));
  EXPECT_EQ(read_file(pd.root() / "Kestril.zip"), std::string(10000, 'x'));
}

TEST_F(CmdInstall, RefusedResponsesWriteNothing) {
  fs::create_directories(pd.root() / "Kestril" / "1.0.0");
  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"/missing", "Failed to GET from '"}, {"/chunked", "Failed to get content length from '"},
           {"/f/nothing-here", "Failed to GET from '"}}) {
    auto r = install_app(sink, server.url(path), "Kestril", "2.0.0", "1.0.0");
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), error + server.url(path) + "'");
    EXPECT_FALSE(fs::exists(pd.root() / "Kestril.zip")) << path;
  }
  auto unreachable = install_app(sink, "http://127.0.0.1:1/x.zip", "Kestril", "2.0.0", "1.0.0");
  EXPECT_EQ(unreachable.error(), "Failed to GET from 'http://127.0.0.1:1/x.zip'");
  EXPECT_TRUE(fs::is_directory(pd.root() / "Kestril" / "1.0.0"));
  EXPECT_EQ(sink.count(), 0u);
}

TEST_F(CmdInstall, EmptyBodySendsNoEventAndFailsToUnpack) {
  auto r = install_app(sink, server.url("/empty"), "Kestril", "1.0.0", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not extract the zip file to the given directory");
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_TRUE(fs::is_regular_file(pd.root() / "Kestril.zip"));
  EXPECT_EQ(fs::file_size(pd.root() / "Kestril.zip"), 0u);
}

TEST_F(CmdInstall, EveryCompressionMethodUnpacksByteForByte) {
  const auto files = sample_files();
  std::vector<std::pair<std::string, std::string>> archives;
  for (const char* m : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"})
    archives.emplace_back(m, seven_zip(files, m, pd.dir()));
  // Zstandard: 7-Zip has no writer for it in ZIP, so its entries are assembled from zstd output.
  std::vector<RawEntry> raw;
  for (auto& [name, bytes] : files) raw.push_back({93, "App/" + name, bytes, zstd_compress(bytes, pd.dir())});
  archives.emplace_back("Zstandard", assemble_zip(raw));

  for (auto& [method, bytes] : archives) {
    server.put(method + ".zip", bytes);
    auto r = install_app(sink, server.url("/f/" + method + ".zip"), "Kestril", "1.0.0", "1.0.0");
    ASSERT_TRUE(r.ok()) << method << ": " << r.error();
    expect_tree(pd.root() / "Kestril" / "1.0.0", files);
    EXPECT_FALSE(fs::exists(pd.root() / "Kestril.zip")) << method;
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
  std::string good = seven_zip(sample_files(), "Deflate", pd.dir());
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

TEST_F(CmdInstall, AWrongChecksumFailsForEveryDecoder) {
  const std::string data = random_bytes(5000, 1) + std::string(5000, 'a');
  for (std::uint16_t method : {0, 8, 93}) {
    std::string packed = method == 0 ? data : method == 8 ? raw_deflate(data) : zstd_compress(data, pd.dir());
    server.put("crc.zip", assemble_zip({{method, "Kestril.exe", data, packed, true}, {0, "ok.txt", "ok", "ok"}}));
    auto r = install_app(sink, server.url("/f/crc.zip"), "Kestril", "1.0.0", std::nullopt);
    ASSERT_FALSE(r.ok()) << method;
    EXPECT_EQ(r.error(), "Could not extract the zip file to the given directory") << method;
    EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "1.0.0")) << method;
    // The same entry with its true checksum installs.
    server.put("crc.zip", assemble_zip({{method, "Kestril.exe", data, packed}, {0, "ok.txt", "ok", "ok"}}));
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
  };
  const std::vector<Case> cases = {
      {url, "logs", "1.0.0", std::nullopt},     {url, "kestril", "1.0.0", std::nullopt},
      {url, "Kestril", "..", std::nullopt},     {url, "Kestril", "", std::nullopt},
      {url, "Kestril", "a\\b", std::nullopt},   {url, "Kestril", "a:b", std::nullopt},
      {url, "Kestril", "a/b", std::nullopt},    {url, "Kestril", "1.0.0", ".."},
      {url, "Kestril", "1.0.0", "x/../.."},     {"http://example.com/k.zip", "Kestril", "1.0.0", std::nullopt},
      {"ftp://127.0.0.1/k.zip", "Kestril", "1.0.0", std::nullopt}, {"file:///etc/passwd", "Kestril", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = install_app(sink, c.url, c.app, c.version, c.current);
    EXPECT_FALSE(r.ok()) << c.app << " " << c.version;
  }
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril.zip"));
  EXPECT_FALSE(fs::exists(pd.root() / "logs.zip"));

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
    server.put(std::string(app) + ".zip", seven_zip({{std::string(app) + ".exe", random_bytes(300000, 3)}, {"x", "y"}}, "Deflate", pd.dir() / app));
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

TEST(CmdSanitisedNames, Table) {
  using V = std::vector<std::string>;
  const std::vector<std::pair<std::string, V>> cases = {
      {"a/b/c.txt", V{"a", "b", "c.txt"}}, {"../../evil.exe", V{"evil.exe"}}, {"/etc/passwd", V{"etc", "passwd"}},
      {"C:\\Windows\\x", V{"Windows", "x"}}, {"./a/./b", V{"a", "b"}}, {std::string("ok\0/../x", 8), V{"ok"}},
      {"dir/", V{"dir"}}, {"..", V{}},
  };
  for (auto& [name, expected] : cases) EXPECT_EQ(sanitised_components(name), expected) << name;
}

}  // namespace
