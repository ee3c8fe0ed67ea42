// Listing, walking and removing folders that hold a link to a folder outside: the link is
// reported as a link, never entered, and removed as the link, so what it points at stays. On Linux
// with symbolic links; on Windows with a junction, or under Wine (which makes none) with a Linux
// symbolic link, which Wine reports as a folder reparse point.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <fstream>
#include <map>

#include "platform/folders.hpp"
#include "support.hpp"
#include "support/folder_link.hpp"
#include "support/folder_swap.hpp"
#include "support/read_only.hpp"

namespace plat = vellora_launcher::platform;
namespace fs = std::filesystem;
using plat::EntryKind;

namespace {

// removed/{a.txt, sub/b.txt, sub/link -> outside}, outside/keep.txt.
struct LinkedTree {
  vltest::TempDir tmp;
  fs::path removed = tmp / "removed", outside = tmp / "outside";
  std::string why_no_link;

  LinkedTree() {
    vltest::write_file(removed / "a.txt", "a");
    vltest::write_file(removed / "sub" / "b.txt", "b");
    vltest::write_file(outside / "keep.txt", "not ours");
    why_no_link = vl_test::make_folder_link(removed / "sub" / "link", outside);
  }
  bool outside_intact() const { return vltest::read_file(outside / "keep.txt") == "not ours"; }
};

}  // namespace

TEST(plat_folders, WindowsAttributesOfAReparsePointMakeALink) {
  // FILE_ATTRIBUTE_DIRECTORY 0x10, _ARCHIVE 0x20, _READONLY 0x1, _REPARSE_POINT 0x400.
  const std::vector<std::pair<unsigned long, EntryKind>> cases = {
      {0x10, EntryKind::Folder}, {0x20, EntryKind::File}, {0x80, EntryKind::File}, {0x11, EntryKind::Folder},
      {0x410, EntryKind::Link}, {0x400, EntryKind::Link}, {0x420, EntryKind::Link}, {0x411, EntryKind::Link},
  };
  for (const auto& [attributes, kind] : cases)
    EXPECT_EQ(plat::kind_from_windows_attributes(attributes), kind) << std::hex << attributes;
}

TEST(plat_folders, TheWalkListsALinkAndDoesNotEnterIt) {
  LinkedTree t;
  if (!t.why_no_link.empty()) GTEST_SKIP() << t.why_no_link;
  std::map<std::string, EntryKind> seen;
  std::error_code ec;
  fs::path failed;
  plat::walk_tree(t.removed, [&](const fs::path& rel, EntryKind kind) { seen[rel.generic_string()] = kind; }, ec, failed);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(seen, (std::map<std::string, EntryKind>{
                      {"a.txt", EntryKind::File}, {"sub", EntryKind::Folder}, {"sub/b.txt", EntryKind::File},
                      {"sub/link", EntryKind::Link}}));
  std::error_code kec;
  EXPECT_EQ(plat::entry_kind(t.removed / "sub" / "link", kec), EntryKind::Link);
  EXPECT_EQ(plat::entry_kind(t.removed / "sub", kec), EntryKind::Folder);
}

TEST(plat_folders, RemovingATreeRemovesALinkInItNotWhatItPointsAt) {
  for (const bool link_at_top : {false, true})
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(std::string(link_at_top ? "the link itself" : "a folder holding the link") +
                 (read_only ? ", read-only, to a read-only folder" : ""));
    LinkedTree t;
    if (!t.why_no_link.empty()) GTEST_SKIP() << t.why_no_link;
    // Read-only as the removal finds it: clearing the mark through the link would change the
    // folder outside.
    if (read_only) {
      for (const fs::path& p : {t.outside / "keep.txt", t.outside, t.removed / "sub" / "link"})
        ASSERT_EQ(vl_test::make_read_only(p), "");
    }
    const fs::path doomed = link_at_top ? t.removed / "sub" / "link" : t.removed;
    std::error_code ec;
    plat::remove_tree(doomed, ec);
    EXPECT_TRUE(t.outside_intact()) << "the removal went through the link";
    if (read_only) {
      EXPECT_TRUE(vl_test::is_read_only_entry(t.outside / "keep.txt")) << "cleared through the link";
#ifdef _WIN32
      EXPECT_TRUE(vl_test::is_read_only_entry(t.outside)) << "cleared through the link";
#endif
    }
#ifdef _WIN32
    // Wine opens what a link of the Linux side points at, even when asked for the link itself:
    // deleting through that would delete the folder it points at, so the removal refuses
    // (ERROR_NOT_A_REPARSE_POINT: what it opened is no link). Refusing is all that may happen there.
    if (ec && ec.value() == ERROR_NOT_A_REPARSE_POINT) continue;
#endif
    EXPECT_FALSE(ec) << ec.message();
    std::error_code kec;
    plat::entry_kind(doomed, kec);
    EXPECT_EQ(kec, std::errc::no_such_file_or_directory) << "still there";
  }
}

// A link to a file outside, in the tree or as the tree's top: the link goes (where the system can
// delete a link without deleting what it points at: Wine cannot, and the removal leaves the link
// there), and the file it points at stays.
TEST(plat_folders, RemovingATreeRemovesALinkToAFileNotTheFile) {
  for (const bool link_at_top : {false, true}) {
    SCOPED_TRACE(link_at_top ? "the link itself" : "a folder holding the link");
    vltest::TempDir tmp;
    const fs::path removed = tmp / "removed", target = tmp / "outside" / "keep.txt";
    vltest::write_file(removed / "a.txt", "a");
    vltest::write_file(target, "not ours");
    const std::string why = vl_test::make_file_link(removed / "link.txt", target);
    if (!why.empty()) GTEST_SKIP() << why;
    const fs::path doomed = link_at_top ? removed / "link.txt" : removed;
    std::error_code ec;
    plat::remove_tree(doomed, ec);
    EXPECT_EQ(vltest::read_file(target), "not ours") << "the removal deleted what the link points at";
    if (!vl_test::system_removes_file_links()) continue;
    EXPECT_FALSE(ec) << ec.message();
    std::error_code kec;
    plat::entry_kind(doomed, kec);
    EXPECT_EQ(kec, std::errc::no_such_file_or_directory) << "still there";
  }
}

// The earlier launcher's trees hold read-only files and folders, and the folder move keeps the
// mark. Windows refuses to delete such an entry as it stands.
TEST(plat_folders, RemovingATreeRemovesItsReadOnlyFilesAndFolders) {
  vltest::TempDir tmp;
  const fs::path removed = tmp / "removed";
  vltest::write_file(removed / "readonly.txt", "r");
  vltest::write_file(removed / "readonly-folder" / "readonly.txt", "r");
  vltest::write_file(removed / "readonly-folder" / "plain.txt", "p");
  // Files before their folders: Wine marks a folder read-only from the Linux side.
  for (const fs::path& p : {removed / "readonly.txt", removed / "readonly-folder" / "readonly.txt",
                            removed / "readonly-folder", removed})
    ASSERT_EQ(vl_test::make_read_only(p), "");
  std::error_code ec;
  plat::remove_tree(removed, ec);
  EXPECT_FALSE(ec) << ec.message();
  std::error_code kec;
  plat::entry_kind(removed, kec);
  EXPECT_EQ(kec, std::errc::no_such_file_or_directory) << "still there";
}

// A hard link in the tree to a read-only file outside it: the removal deletes the tree's name of
// the file, and the file, under its other name, stays as it was, its content and its read-only
// mark (which belongs to the file, not to one of its names) included.
TEST(plat_folders, RemovingATreeRemovesAHardLinkInItAndLeavesTheFileAsItWas) {
  vltest::TempDir tmp;
  const fs::path removed = tmp / "removed", outside = tmp / "outside" / "keep.txt";
  vltest::write_file(outside, "not ours");
  vltest::write_file(removed / "a.txt", "a");
  ASSERT_EQ(vl_test::make_read_only(outside), "");
  std::error_code ec;
  fs::create_hard_link(outside, removed / "keep.txt", ec);
  if (ec) GTEST_SKIP() << "this file system makes no hard link: " << ec.message();
  plat::remove_tree(removed, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(removed))) << "still there";
  EXPECT_EQ(vltest::read_file(outside), "not ours");
  EXPECT_TRUE(vl_test::is_read_only_entry(outside)) << "the removal took the read-only mark off the file outside";
}

TEST(plat_folders, RemovingWhatIsNotThereIsNoFailure) {
  vltest::TempDir tmp;
  std::error_code ec;
  plat::remove_tree(tmp / "missing", ec);
  EXPECT_FALSE(ec) << ec.message();
}

#ifndef _WIN32
// A tree far deeper than a small thread stack would allow with one nested call per level, walked
// and removed on such a stack: each takes the same few frames whatever the depth. (Windows'
// threads have 1 MiB; its paths can be long enough for tens of thousands of levels.)
TEST(plat_folders, ATreeDeeperThanTheThreadsStackAllowsIsWalkedAndRemoved) {
  vltest::TempDir tmp;
  struct Job {
    fs::path top;
    size_t walked = 0;
    std::error_code walk_ec, remove_ec;
  } job{tmp / "deep"};
  constexpr int kDepth = 1800;  // two characters a level: within the 4,096 of a Linux path
  fs::path bottom = job.top;
  fs::create_directory(bottom);
  for (int i = 0; i < kDepth; i++) ASSERT_TRUE(fs::create_directory(bottom /= "d"));
  std::ofstream(bottom / "f") << "x";

  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 128 * 1024), 0);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        auto& j = *static_cast<Job*>(p);
        fs::path failed;
        plat::walk_tree(j.top, [&](const fs::path&, EntryKind) { j.walked++; }, j.walk_ec, failed);
        plat::remove_tree(j.top, j.remove_ec);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
  EXPECT_FALSE(job.walk_ec) << job.walk_ec.message();
  EXPECT_EQ(job.walked, static_cast<size_t>(kDepth) + 1);
  EXPECT_FALSE(job.remove_ec) << job.remove_ec.message();
  EXPECT_FALSE(fs::exists(job.top));
}
#endif

namespace {

// tree/{a.txt, sub/{f0.txt .. f9.txt, x/y.txt}} and, outside the tree, a folder with the same
// names (and some of its own), so that whatever is done by path in sub after sub became a link to
// it would land there.
struct SwappedTree {
  vltest::TempDir tmp;
  fs::path tree = tmp / "tree", sub = tree / "sub", aside = tmp / "moved-aside", outside = tmp / "outside";
  std::map<std::string, std::string> outside_before;

  SwappedTree() {
    vltest::write_file(tree / "a.txt", "a");
    for (const fs::path& top : {sub, outside}) {
      for (int i = 0; i < 10; i++) vltest::write_file(top / ("f" + std::to_string(i) + ".txt"), top.filename().string());
      vltest::write_file(top / "x" / "y.txt", top.filename().string());
    }
    vltest::write_file(outside / "keep.txt", "not ours");
    vltest::write_file(outside / "x" / "secret.txt", "not ours");
    outside_before = snapshot(outside);
  }
  // Every file below `dir` with its contents, links not followed.
  static std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = vltest::read_file(e.path());
    return out;
  }
  bool outside_intact() const { return fs::is_directory(outside) && snapshot(outside) == outside_before; }
};

// Sets the walk's and the removal's hook for as long as it lives.
struct AtStep {
  explicit AtStep(std::function<void(const fs::path&, plat::TreeStep)> f) { plat::folder_hooks::at_step = std::move(f); }
  ~AtStep() { plat::folder_hooks::at_step = nullptr; }
};

enum class Swap {
  AtFirstRemovalInside,  // by a watcher, at the first entry removed from sub; the removal held there until it is done
  BeforeItsOpen,         // after sub's parent was listed, before sub is opened
  AfterItsListing,       // once sub is open and listed, before the walk goes on into sub/x
};

}  // namespace

// A folder replaced by a link while the removal or the walk is in the tree: nothing outside the
// tree is listed, changed or deleted, wherever in its course the swap comes.
TEST(plat_folders, AFolderSwappedForALinkMidwayLeadsNeitherTheRemovalNorTheWalkOutside) {
  const struct {
    bool remove;
    Swap swap;
  } cases[] = {
      {true, Swap::AtFirstRemovalInside},
      {true, Swap::BeforeItsOpen},
      {false, Swap::BeforeItsOpen},
      {false, Swap::AfterItsListing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remove ? "removal" : "walk") + ", swap " +
                 (c.swap == Swap::AtFirstRemovalInside ? "at the first removal inside"
                  : c.swap == Swap::BeforeItsOpen      ? "before its open"
                                                       : "after its listing"));
    SwappedTree t;
    std::unique_ptr<vl_test::FolderSwapWatcher> watcher;
    if (c.swap == Swap::AtFirstRemovalInside) {
      watcher = std::make_unique<vl_test::FolderSwapWatcher>(t.sub, t.aside, t.outside);
      if (!watcher->why_not().empty()) GTEST_SKIP() << watcher->why_not();
    }
    std::string swap_failed;
    bool swapped = false;
    const auto swap_now = [&] {
      if (swapped) return;
      swapped = true;
      swap_failed = watcher ? watcher->wait_swapped() : vl_test::swap_folder_for_link(t.sub, t.aside, t.outside);
    };
    AtStep hook([&](const fs::path& p, plat::TreeStep step) {
      if (c.swap == Swap::AtFirstRemovalInside && step == plat::TreeStep::Removed && p.parent_path() == t.sub) swap_now();
      if (c.swap == Swap::BeforeItsOpen && step == plat::TreeStep::Entering && p == t.sub) swap_now();
    });
    std::map<std::string, EntryKind> seen;
    std::error_code ec;
    if (c.remove) {
      plat::remove_tree(t.tree, ec);
    } else {
      fs::path failed;
      plat::walk_tree(t.tree, [&](const fs::path& rel, EntryKind kind) {
        seen[rel.generic_string()] = kind;
        if (c.swap == Swap::AfterItsListing && rel.parent_path() == "sub") swap_now();
      }, ec, failed);
    }
    if (swap_failed.rfind("this is no Wine", 0) == 0) GTEST_SKIP() << swap_failed;
    ASSERT_TRUE(swapped) << "the swap never came";
    ASSERT_EQ(swap_failed, "");
    EXPECT_TRUE(t.outside_intact()) << "the folder outside was changed: " << ec.message();
    EXPECT_EQ(seen.count("sub/keep.txt") + seen.count("sub/x/secret.txt"), 0u) << "the walk listed the folder outside";
    if (!c.remove && c.swap == Swap::BeforeItsOpen) {
      EXPECT_EQ(seen, (std::map<std::string, EntryKind>{{"a.txt", EntryKind::File}, {"sub", EntryKind::Link}}));
    }
    if (!c.remove && c.swap == Swap::AfterItsListing) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(seen.count("sub/x/y.txt"), 1u) << "the walk did not go on in the folder it had opened";
    }
  }
}
