// Archives from a hostile server, installed with install_app over an installed version through a
// real HTTP server on loopback. Each is refused (the installed version and config.json stay) or
// contained (everything it holds lands inside the new version's folder); either way nothing is
// written anywhere else and no link is ever created.
#include <httplib.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/test_support.hpp"
#include "support/local_http_server.hpp"
#include "support/zip_writer.hpp"

using namespace vellora_launcher;
using namespace vl_test;

namespace {

class NoWindows : public shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view, const nlohmann::ordered_json&) override { return vellora::Ok(); }
  bool has_window(std::string_view) override { return true; }
};

// Serves one body under /a.zip, with its Content-Length.
class OneFileServer {
 public:
  OneFileServer() {
    http_.server().Get("/a.zip", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(body_, "application/zip");
    });
    http_.start();
  }
  void serve(std::string body) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
  }
  std::string url() const { return http_.url("/a.zip"); }

 private:
  LocalHttpServer http_;
  std::mutex mu_;
  std::string body_;
};

// Every path below `top` with its content ("<dir>" for folders, "<link>" for links).
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), top).generic_string();
    if (it->is_symlink()) out[rel] = "<link>";
    else if (it->is_directory()) out[rel] = "<dir>";
    else out[rel] = read_file(it->path());
  }
  return out;
}

// Where the entry's name would land if its parts were joined onto `base` as they stand, the way
// an unpacker that checks nothing joins them; on Windows a part with a drive replaces the path.
fs::path joined_as_stored(const fs::path& base, const std::string& name) {
  fs::path p = base;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t sep = name.find_first_of("/\\", start);
    const std::string part = name.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!part.empty()) p /= fs::path(std::u8string(part.begin(), part.end()));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  std::error_code ec;
  return fs::absolute(p, ec).lexically_normal();
}

bool lies_in(const fs::path& p, const fs::path& top) {
  const auto rel = p.lexically_relative(top);
  return !rel.empty() && *rel.begin() != "..";
}

enum class Outcome { Refused, Contained };

struct Case {
  const char* what;
  std::vector<ZipEntry> entries;
  Outcome outcome;
  std::map<std::string, std::string> installed;  // when contained: the new version's files
  std::string reason = {};                        // when refused: part of the logged reason
};

ZipEntry file(std::string name, std::string data, std::uint16_t method = 8) {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}
ZipEntry symlink_entry(std::string name, std::string target) {
  ZipEntry e = file(std::move(name), std::move(target), 0);
  e.symlink = true;
  return e;
}
// An LZMA entry whose header asks for a dictionary of `dictionary` bytes, with junk for its stream.
ZipEntry lzma_asking(std::string name, std::string data, std::uint32_t dictionary) {
  ZipEntry e = file(std::move(name), std::move(data), 14);
  std::string head = {'\x09', '\x14', '\x05', '\x00', '\x5d'};
  for (int i = 0; i < 4; i++) head.push_back(static_cast<char>(dictionary >> (8 * i)));
  e.packed = head + std::string(32, '\x7f');
  return e;
}
// The entry as its local header has it, listed in the central directory with another method.
ZipEntry listed_with_method(ZipEntry e, std::uint16_t listed) {
  e.local_method = e.method;
  e.method = listed;
  return e;
}
ZipEntry listed_as(ZipEntry e, std::uint64_t listed, bool zip64 = false) {
  e.listed = listed;
  e.zip64 = zip64;
  return e;
}

}  // namespace

TEST(HostileArchive, RefusedOrContainedNothingOutside) {
  const std::string exe = "MZ version two";
  // 64 MiB of zeros deflate to about 64 KiB.
  const std::string zeros(64u << 20, '\0');
  const std::vector<Case> cases = {
      {"parent steps", {file("../../../evil.exe", "e"), file("App/../../Kestril.exe", exe)}, Outcome::Contained,
       {{"evil.exe", "e"}, {"App/Kestril.exe", exe}}},
      {"absolute paths and drive letters",
       {file("/etc/evil", "a"), file("C:\\Windows\\evil.dll", "b"), file("D:evil.txt", "c")}, Outcome::Contained,
       {{"etc/evil", "a"}, {"Windows/evil.dll", "b"}, {"evil.txt", "c"}}},
      {"backslashes", {file("App\\..\\..\\up.txt", "u"), file("App\\Kestril.exe", exe)}, Outcome::Contained,
       {{"up.txt", "u"}, {"Kestril.exe", exe}}},
      {"a symbolic link becomes a file holding its target",
       {symlink_entry("App/etc", "/etc"), file("App/Kestril.exe", exe)}, Outcome::Contained,
       {{"etc", "/etc"}, {"Kestril.exe", exe}}},
      {"a file written through a symbolic link", {symlink_entry("App/up", "../../.."), file("App/up/evil.exe", "e")},
       Outcome::Refused, {}, "cannot create the folder"},
#ifdef _WIN32
      // One name on Windows' file systems (and Wine's): the later entry wins.
      {"names that differ only by case", {file("App/Kestril.exe", exe), file("App/KESTRIL.EXE", "upper")},
       Outcome::Contained, {{"Kestril.exe", "upper"}}},
#else
      {"names that differ only by case", {file("App/Kestril.exe", exe), file("App/KESTRIL.EXE", "upper")},
       Outcome::Contained, {{"Kestril.exe", exe}, {"KESTRIL.EXE", "upper"}}},
#endif
      {"duplicate names: the later entry wins", {file("App/Kestril.exe", "first"), file("App/Kestril.exe", exe)},
       Outcome::Contained, {{"Kestril.exe", exe}}},
      {"stored entry longer than listed", {listed_as(file("App/Kestril.exe", exe + "and more", 0), 4)},
       Outcome::Refused, {}, "longer than its listed length"},
      {"deflated entry longer than listed", {listed_as(file("App/Kestril.exe", exe + "and more"), 4)},
       Outcome::Refused, {}, "wrong size"},  // libarchive's own check, at the end of a short entry
      {"ZIP bomb behind a small listed length", {listed_as(file("App/zeros.bin", zeros), 1000)}, Outcome::Refused, {},
       "longer than its listed length"},
      {"an LZMA header asking for 4 GB to unpack 320 bytes", {lzma_asking("App/Kestril.exe", std::string(320, 'x'), 0xF9001000u)},
       Outcome::Refused, {}, "asks for a dictionary of 4177530880 bytes to unpack 320"},
      {"an LZMA entry listed as deflate, asking for 4 GB",
       {listed_with_method(lzma_asking("App/Kestril.exe", std::string(320, 'x'), 0xF9001000u), 8), file("App/b.txt", "b")},
       Outcome::Refused, {}, "the local header of App/Kestril.exe does not match its listing"},
      {"a method that is not unpacked (XZ)", {file("App/Kestril.exe", exe, 95)}, Outcome::Refused, {},
       "uses compression method 95, which is not unpacked"},
      // Joined onto a Windows path, a later part with a drive replaces everything before it.
      {"a drive in a later part of a file's name", {file("App/Z:vl-escaped/x/ESCAPED.txt", "e"), file("App/Kestril.exe", exe)},
       Outcome::Refused, {}, "the entry App/Z:vl-escaped/x/ESCAPED.txt has a part that is not a plain file name"},
      {"a drive in a later part of a folder's name", {file("App/C:vl-escaped/", ""), file("App/Kestril.exe", exe)},
       Outcome::Refused, {}, "the entry App/C:vl-escaped/ has a part that is not a plain file name"},
      {"a drive after a backslash", {file("App\\D:\\vl-escaped.txt", "e"), file("App\\Kestril.exe", exe)},
       Outcome::Refused, {}, "has a part that is not a plain file name"},
      {"a stream of a file", {file("App/Kestril.exe", exe), file("App/Kestril.exe:hidden", "s")}, Outcome::Refused, {},
       "the entry App/Kestril.exe:hidden has a part that is not a plain file name"},
      {"a device name", {file("App/Kestril.exe", exe), file("App/nul.txt", "n")}, Outcome::Refused, {},
       "the entry App/nul.txt has a part that is not a plain file name"},
      {"a name that Windows reads as the parent", {file("App/.. /.. /up.txt", "u"), file("App/Kestril.exe", exe)},
       Outcome::Refused, {}, "has a part that is not a plain file name"},
      {"ZIP bomb listed at its length, beyond any disk", {listed_as(file("App/zeros.bin", "tiny"), 1ull << 62, true)},
       Outcome::Refused, {}, "more than the disk has free"},
  };

  OneFileServer server;
  NoWindows windows;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProgramData pd;
    fs::create_directories(pd.root());
    ASSERT_TRUE(cmd::write_default_config().ok());
    write_file(pd.dir() / "neighbour" / "keep.txt", "not the launcher's");
    server.serve(zip_archive({file("App/Kestril.exe", "MZ version one")}));
    ASSERT_TRUE(cmd::install_app(windows, server.url(), "Kestril", "1.0", std::nullopt).ok());
    const auto before = tree(pd.dir());
    const std::string config_before = read_file(pd.config());

    server.serve(zip_archive(c.entries));
    LogCapture log;
    auto r = cmd::install_app(windows, server.url(), "Kestril", "2.0", std::string("1.0"));

    // Nothing reached the places outside that the names lead to when joined as they stand.
    for (const ZipEntry& e : c.entries) {
      const fs::path outside = joined_as_stored(pd.root() / ".staging", e.name);
      std::error_code ec;
      if (lies_in(outside, pd.dir()) || !fs::exists(outside, ec)) continue;
      ADD_FAILURE() << e.name << " was written outside, to " << utf8(outside);
      fs::remove(outside, ec);
    }
    auto after = tree(pd.dir());
    for (const auto& [path, content] : after) EXPECT_NE(content, "<link>") << path;
    EXPECT_EQ(after["neighbour/keep.txt"], "not the launcher's");
    if (c.outcome == Outcome::Refused) {
      EXPECT_FALSE(r.ok());
      EXPECT_TRUE(log.any_contains(c.reason)) << "the unpacking failed for another reason: " << log.lines().at(log.lines().size() - 2).second;
      // The archive stays for the next attempt to rewrite; everything else is as it was.
      after.erase("Vellora/Kestril.zip");
      EXPECT_EQ(after, before);
      EXPECT_EQ(read_file(pd.config()), config_before);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    std::map<std::string, std::string> expected;
    for (const auto& [path, content] : before)
      if (!path.starts_with("Vellora/Kestril/")) expected[path] = content;
    expected["Vellora/Kestril/2.0"] = "<dir>";
    for (const auto& [name, content] : c.installed) {
      // The folders on the way to each file.
      for (fs::path p = fs::path(name).parent_path(); !p.empty(); p = p.parent_path())
        expected["Vellora/Kestril/2.0/" + p.generic_string()] = "<dir>";
      expected["Vellora/Kestril/2.0/" + name] = content;
    }
    expected["Vellora/config.json"] = read_file(pd.config());
    EXPECT_EQ(after, expected);
  }
}

#ifndef _WIN32
// A file system of its own for one test: a tmpfs of `bytes` mounted on an empty folder, unmounted
// when the object goes. Mounting needs root; `why` says what stood in the way.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, std::uint64_t bytes) : at_(at) {
    if (::geteuid() != 0) {
      why_ = "mounting a small file system needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

// An archive that truthfully lists more than the disk can give without eating into its reserve
// (512 MiB, or 5 % of a smaller disk) is refused before anything is written; one that leaves the
// reserve free is unpacked.
TEST(HostileArchive, TheDiskKeepsItsReserve) {
  TempProgramData pd;
  SmallFileSystem small(pd.dir(), 64u << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why();
  fs::create_directories(pd.root());
  ASSERT_TRUE(cmd::write_default_config().ok());
  OneFileServer server;
  NoWindows windows;
  server.serve(zip_archive({file("App/Kestril.exe", "MZ version one")}));
  ASSERT_TRUE(cmd::install_app(windows, server.url(), "Kestril", "1.0", std::nullopt).ok());
  const auto before = tree(pd.dir());
  const std::string config_before = read_file(pd.config());

  const fs::space_info space = fs::space(pd.dir());
  const std::uint64_t reserve = space.capacity / 20;  // 5 % of 64 MiB: below 512 MiB
  // Within what is free, but into the reserve by half of it.
  const std::uint64_t too_much = space.available - reserve / 2;
  server.serve(zip_archive({file("App/Kestril.exe", "MZ version two"), file("App/zeros.bin", std::string(too_much, '\0'))}));
  {
    LogCapture log;
    EXPECT_FALSE(cmd::install_app(windows, server.url(), "Kestril", "2.0", std::string("1.0")).ok());
    const std::string why = "the archive unpacks to " + std::to_string(too_much + 14) +
                            " bytes, more than the disk has free beyond its reserve of " + std::to_string(reserve) + " bytes";
    EXPECT_TRUE(log.any_contains(why)) << "the unpacking failed for another reason: " << log.lines().at(log.lines().size() - 2).second;
    auto after = tree(pd.dir());
    after.erase("Vellora/Kestril.zip");
    EXPECT_EQ(after, before);
    EXPECT_EQ(read_file(pd.config()), config_before);
  }

  // The reserve left free twice over (the archive itself takes some of the rest).
  const std::uint64_t free_now = fs::space(pd.dir()).available;
  ASSERT_GT(free_now, 3 * reserve) << "the refused archive took the disk";
  const std::uint64_t fits = free_now - 2 * reserve;
  server.serve(zip_archive({file("App/Kestril.exe", "MZ version two"), file("App/zeros.bin", std::string(fits, '\0'))}));
  auto r = cmd::install_app(windows, server.url(), "Kestril", "2.0", std::string("1.0"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::file_size(pd.root() / "Kestril" / "2.0" / "zeros.bin"), fits);
  EXPECT_FALSE(fs::exists(pd.root() / "Kestril" / "1.0"));
}
#endif
