// Any bytes as an application's archive, unpacked the way install_app does it (staging folder,
// then the swap) over an installed version, inside a folder of its own:
// - nothing ever appears outside the data root, and no link is ever created;
// - a refusal leaves the installed version exactly as it was and nothing else behind;
// - a success leaves the new version and nothing of the old one or of the staging.
// The same bytes also go straight into our Deflate64 inflater, whose output is only bounded.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "cmd/deflate64.hpp"
#include "cmd/install.hpp"

namespace fs = std::filesystem;
using namespace vellora_launcher::cmd;

namespace {

fs::path g_top;  // <tmp>/: holds ProgramData ("pd") and a neighbour that must stay untouched
const std::string kOldBody = "the installed version";

fs::path root() { return g_top / "pd" / "Vellora"; }

void write(const fs::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names directly inside `dir`.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void inflate_alone(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0, produced = 0;
  ByteSource in = [&](std::uint8_t* buf, std::size_t n) -> long {
    n = std::min(n, size - pos);
    std::copy(data + pos, data + pos + n, buf);
    pos += n;
    return static_cast<long>(n);
  };
  ByteSink out = [&](const std::uint8_t*, std::size_t n) {
    produced += n;
    return produced <= (64u << 20);
  };
  std::string why;
  (void)inflate_deflate64(in, out, why);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = (fs::temp_directory_path() / "vl-fuzz-zip-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  g_top = tmpl;
  fs::create_directories(g_top / "neighbour");
  fs::create_directories(root());
  ::setenv("ProgramData", (g_top / "pd").c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_top, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  inflate_alone(data, size);

  const fs::path app = root() / "Kestril";
  std::error_code ec;
  fs::remove_all(app, ec);
  fs::create_directories(app / "1.0");
  std::ofstream(app / "1.0" / "Kestril.exe", std::ios::binary) << kOldBody;
  const fs::path archive = root() / "Kestril.zip";
  write(archive, data, size);

  auto target = extract_app(archive, "Kestril", "2.0", std::string("1.0"));

  check(names(g_top) == std::set<std::string>{"neighbour", "pd"});
  check(fs::is_empty(g_top / "neighbour"));
  check(names(g_top / "pd") == std::set<std::string>{"Vellora"});
  for (auto it = fs::recursive_directory_iterator(root()); it != fs::recursive_directory_iterator(); ++it)
    check(!it->is_symlink() && (it->is_regular_file() || it->is_directory()));
  if (target) {
    check(names(root()) == std::set<std::string>{"Kestril"});
    check(names(app) == std::set<std::string>{"2.0"});
  } else {
    check(names(root()) == std::set<std::string>{"Kestril", "Kestril.zip"});
    check(names(app) == std::set<std::string>{"1.0"});
    check(names(app / "1.0") == std::set<std::string>{"Kestril.exe"});
    check(read(app / "1.0" / "Kestril.exe") == kOldBody);
  }
  return 0;
}
