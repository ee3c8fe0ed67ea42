// The scan of installed applications on a file system whose directory listing fails part way: a
// small FUSE file system of the test's own answers one step of a listing with an I/O error, the
// way a failing disk or network share does. The scan must pass over that step and still find
// what is listed after it. Needs FUSE (/dev/fuse and the right to mount); skipped without.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/scan.hpp"

namespace fs = std::filesystem;
using vellora_launcher::cmd::App;
using vellora_launcher::cmd::apps_debug_text;
using vellora_launcher::cmd::get_latest_installed_apps;

namespace {

// The tree: every folder with its entries in listing order; a name without an entry of its own
// is a file.
struct Tree {
  std::map<std::string, std::vector<std::string>> folders;
  // (folder, index of the entry): that step of the listing fails, once, for the thread `scanner`
  // only (anything else on the machine that walks the temporary folder is answered normally).
  std::set<std::pair<std::string, off_t>> failing;
  pid_t scanner = 0;
  std::mutex mu;
  std::atomic<int> failures{0};
};

Tree* tree_of() { return static_cast<Tree*>(fuse_get_context()->private_data); }

bool is_file(Tree& t, const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  auto it = t.folders.find(parent);
  if (it == t.folders.end()) return false;
  for (const auto& n : it->second)
    if (n == path.substr(slash + 1)) return true;
  return false;
}

int fs_getattr(const char* path, struct stat* st, fuse_file_info*) {
  Tree& t = *tree_of();
  std::memset(st, 0, sizeof *st);
  if (t.folders.count(path)) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (is_file(t, path)) {
    st->st_mode = S_IFREG | 0755;
    st->st_nlink = 1;
    st->st_size = 3;
    return 0;
  }
  return -ENOENT;
}

// One entry per call, so that every entry is a step of its own that can fail on its own.
int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, fuse_file_info*, fuse_readdir_flags) {
  Tree& t = *tree_of();
  auto it = t.folders.find(path);
  if (it == t.folders.end()) return -ENOENT;
  {
    std::lock_guard lock(t.mu);
    if (fuse_get_context()->pid == t.scanner && t.failing.erase({path, offset})) {
      t.failures++;
      return -EIO;
    }
  }
  if (offset < static_cast<off_t>(it->second.size())) {
    struct stat st{};
    const std::string child = std::string(path == std::string("/") ? "" : path) + "/" + it->second[offset];
    st.st_mode = t.folders.count(child) ? S_IFDIR : S_IFREG;
    fill(buf, it->second[offset].c_str(), &st, offset + 1, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

class FailingListing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vl-fuse-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    mount_ = tmpl;
  }

  // Mounts `tree` at mount_; false (and the reason) when this machine cannot mount FUSE.
  bool mount(Tree& tree, std::string& why) {
    static fuse_operations ops = [] {
      fuse_operations o{};
      o.getattr = fs_getattr;
      o.readdir = fs_readdir;
      return o;
    }();
    char arg0[] = "vl-failing-listing";
    char* argv[] = {arg0, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    fuse_ = fuse_new(&args, &ops, sizeof ops, &tree);
    fuse_opt_free_args(&args);  // fuse_new keeps copies of what it needs
    if (!fuse_) {
      why = "fuse_new failed";
      return false;
    }
    if (fuse_mount(fuse_, mount_.c_str()) != 0) {
      why = "cannot mount FUSE here (" + std::string(std::strerror(errno)) + ")";
      fuse_destroy(fuse_);
      fuse_ = nullptr;
      return false;
    }
    loop_ = std::thread([this] { fuse_loop(fuse_); });
    return true;
  }

  void TearDown() override {
    if (fuse_) {
      fuse_unmount(fuse_);
      loop_.join();
      fuse_destroy(fuse_);
    }
    std::error_code ec;
    fs::remove(mount_, ec);
  }

  fs::path mount_;
  fuse* fuse_ = nullptr;
  std::thread loop_;
};

}  // namespace

TEST_F(FailingListing, AFailedStepSkipsOnlyThatStep) {
  Tree tree;
  tree.folders = {
      {"/", {"logs", "Kestril", "Lumivar", "Brontesk"}},
      {"/logs", {}},
      {"/Kestril", {"1.0.0"}},
      {"/Kestril/1.0.0", {"Kestril.exe"}},
      {"/Lumivar", {"0.9.0", "2.0.0"}},
      {"/Lumivar/0.9.0", {"Lumivar.exe"}},
      {"/Lumivar/2.0.0", {"Lumivar.exe"}},
      {"/Brontesk", {"3.1.4"}},
      {"/Brontesk/3.1.4", {"Brontesk.exe"}},
  };
  // The data root's listing fails after "Kestril"; Lumivar's after its lower version.
  tree.failing = {{"/", 2}, {"/Lumivar", 1}};
  std::string why;
  if (!mount(tree, why)) GTEST_SKIP() << why;

  tree.scanner = ::gettid();
  auto apps = get_latest_installed_apps(mount_);
  ASSERT_TRUE(apps.ok());
  EXPECT_EQ(tree.failures, 2) << "both failing steps were met";
  const auto exe = [&](const std::string& app, const std::string& v) {
    return (mount_ / app / v / (app + ".exe")).string();
  };
  EXPECT_EQ(apps_debug_text(apps.value()),
            apps_debug_text({{"Kestril", exe("Kestril", "1.0.0"), "1.0.0"},
                             {"Lumivar", exe("Lumivar", "2.0.0"), "2.0.0"},
                             {"Brontesk", exe("Brontesk", "3.1.4"), "3.1.4"}}));
}
