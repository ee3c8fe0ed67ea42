// Moving a folder tree file by file with its progress reports, retries and the removal of the
// source, on real folders.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <map>
#include <memory>

#include "fsutils/console_bar.hpp"
#include "fsutils/move.hpp"
#include "migration/progress.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "support.hpp"
#include "support/folder_link.hpp"
#include "support/folder_swap.hpp"

namespace plat = vellora_launcher::platform;
namespace fsu = vellora_launcher::fsutils;
namespace mig = vellora_launcher::migration;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using vltest::read_file;
using vltest::write_file;

namespace {
class mig_move : public ::testing::Test {
 protected:
  void SetUp() override { mig::detail::reset_last_progress(); }
  void TearDown() override { mig::detail::reset_last_progress(); }

  vellora::Result<fsu::MoveOutcome> move() { return fsu::move_dir_with_progress(src, dst, progress, sink); }
  // (step, totalSteps) of every report, and the messages seen.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& p : sink.payloads("migration-progress")) out.emplace_back(p["step"], p["totalSteps"]);
    return out;
  }
  std::set<std::string> messages() const {
    std::set<std::string> out;
    for (const auto& p : sink.payloads("migration-progress")) out.insert(p["message"]);
    return out;
  }

  // A source whose folder "locked" the move will be kept from listing, between two others.
  void plant_tree_with_locked_folder() {
    write_file(src / "a.txt", "a");
    write_file(src / "locked/kept.txt", "never listed");
    write_file(src / "z/last.txt", "z");
  }
  // The move fails naming that folder; nothing moved, nothing reported, the whole source in place.
  void expect_refused_with_source_kept(const vellora::Result<fsu::MoveOutcome>& r) {
    ASSERT_FALSE(r.ok()) << "the move reported the unlisted folder as moved";
    EXPECT_EQ(r.error().rfind("Could not list the folder " + vltest::quoted(src / "locked") + ": ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_EQ(read_file(src / "locked/kept.txt"), "never listed");
    EXPECT_EQ(read_file(src / "a.txt"), "a");
    EXPECT_EQ(read_file(src / "z/last.txt"), "z");
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
    EXPECT_TRUE(sink.payloads("migration-progress").empty());
  }

  vltest::TempDir tmp;
  fs::path src = tmp / "old/domains/cache", dst = tmp / "new/domains/Cache";
  mig::Progress progress;
  vltest::RecordingSink sink;
};
}  // namespace

TEST_F(mig_move, MovesEveryFileByteForByteReportsEachAndRemovesTheSource) {
  std::string binary("\x00\x01\xff\r\n", 5);
  write_file(src / "d1/p1/state.bin", binary);
  write_file(src / "d1/p2/deep/er/file.txt", "nested");
  write_file(src / "top.json", "{}");
  fs::create_directories(src / "empty-folder");
  progress.message = "Migrating domains...";
  ASSERT_TRUE(move().ok());
  EXPECT_EQ(read_file(dst / "d1/p1/state.bin"), binary);
  EXPECT_EQ(read_file(dst / "d1/p2/deep/er/file.txt"), "nested");
  EXPECT_EQ(read_file(dst / "top.json"), "{}");
  EXPECT_FALSE(fs::exists(src));
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(steps(), (S{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(messages(), std::set<std::string>{"Migrating domains..."});
  EXPECT_EQ(progress, (mig::Progress{3, 3, "Migrating domains..."}));
}

TEST_F(mig_move, AnEmptySourceGivesOneReportAndAMissingOneAWarning) {
  fs::create_directories(src);
  ASSERT_TRUE(move().ok());
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(messages(), std::set<std::string>{"Moving data..."});

  mig::detail::reset_last_progress();
  sink.clear();
  vltest::LogCapture log;
  ASSERT_TRUE(move().ok());
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(steps(), (S{{0, 0}}));
  EXPECT_TRUE(log.has("WARN Failed to force remove source directory " + vltest::quoted(src) + ": " +
                      plat::os_error_from(std::make_error_code(std::errc::no_such_file_or_directory)).text));
}

TEST_F(mig_move, AFileAlreadyThereIsSkippedOnlyWhenItsContentsAreTheSame) {
  write_file(src / "same.txt", "identical");
  write_file(dst / "same.txt", "identical");
  write_file(src / "same-size.txt", "new data!");
  write_file(dst / "same-size.txt", "OLD DATA!");  // same size, other contents
  write_file(src / "other-size.txt", "short");
  write_file(dst / "other-size.txt", "much longer contents");
  ASSERT_TRUE(move().ok());
  EXPECT_EQ(read_file(dst / "same.txt"), "identical");
  EXPECT_EQ(read_file(dst / "same-size.txt"), "new data!");
  EXPECT_EQ(read_file(dst / "other-size.txt"), "short");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(progress.total_steps, 2u);
}

TEST_F(mig_move, ReadOnlyFilesAndFoldersDoNotStopTheRemovalOfTheSource) {
  write_file(src / "locked/readonly.txt", "keep me");
  fs::permissions(src / "locked/readonly.txt", fs::perms::owner_read);
  write_file(src / "sealed/inner.txt", "x");
  fs::permissions(src / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_TRUE(move().ok());
  // What is moved keeps its attributes, as a copy on Windows does.
  EXPECT_EQ(read_file(dst / "locked/readonly.txt"), "keep me");
  EXPECT_EQ(fs::status(dst / "locked/readonly.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(fs::exists(src));
}

// Giving a file up is not a failure of the move: the files after it are still moved, the call
// succeeds with the file counted, and the source is kept with that file in it.
TEST_F(mig_move, AFileThatCannotBeMovedStaysInTheKeptSourceAndTheMoveGoesOn) {
  write_file(src / "a.txt", "a");
  write_file(src / "blocked.dat", "cannot land");
  write_file(src / "z.txt", "z");
  fs::create_directories(dst / "blocked.dat/inside");  // a folder where the file should go
  vltest::LogCapture log;
  auto r = move();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->given_up, 1u);
  EXPECT_NE(r->last_failure.find(" (os error "), std::string::npos) << r->last_failure;
  EXPECT_TRUE(log.has("WARN Keeping source directory " + vltest::quoted(src) +
                      ": 1 of 3 files could not be moved; the last error: " + r->last_failure));
  EXPECT_EQ(read_file(dst / "a.txt"), "a");
  EXPECT_EQ(read_file(dst / "z.txt"), "z");
  EXPECT_EQ(read_file(src / "blocked.dat"), "cannot land");
  EXPECT_FALSE(fs::exists(src / "a.txt"));
#ifdef _WIN32
  // Windows answers a folder in the way with "access denied", which is retried as a file that
  // something else holds for a moment would be.
  EXPECT_EQ(log.count_containing("after 5 attempts"), 1u);
#else
  // Not a failure worth retrying: given up at once, without a log line.
  EXPECT_EQ(log.count_containing("attempts"), 0u);
#endif
  EXPECT_EQ(progress.step, 3u);
}

#ifdef _WIN32
// Windows refuses the rename and the copy over a running program's file: a sharing violation,
// tried five times. (Linux renames over it; its in-use case is the copy across filesystems below.)
TEST_F(mig_move, AFileInUseIsTriedFiveTimesThenLogged) {
  write_file(src / "tool/helper", "a newer helper");
  fs::create_directories(dst / "tool");
  vltest::ChildProcess running(dst / "tool", "helper");
  vltest::LogCapture log;
  auto r = move();
  ASSERT_TRUE(r.ok()) << r.error();
  if (r->given_up == 0) GTEST_SKIP() << "this system (Wine) lets a running program's file be written over";
  const std::string busy = plat::os_error_from_native(plat::kOsErrorSharingViolation).text;
  EXPECT_TRUE(log.has("ERROR Failed to move file " + vltest::quoted(src / "tool" / "helper") + " to " +
                      vltest::quoted(dst / "tool" / "helper") + " after 5 attempts. Error: " + busy));
  EXPECT_EQ(read_file(src / "tool/helper"), "a newer helper");
}
#endif

TEST_F(mig_move, AParentThatCannotBeCreatedEndsTheMoveAndKeepsTheSource) {
  write_file(src / "sub/file.txt", "stays");
  write_file(tmp / "new/domains/Cache", "a file, not a folder");
  auto r = move();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_EQ(read_file(src / "sub/file.txt"), "stays");
}

#ifndef _WIN32
namespace {
// File access on this thread checked as an ordinary user (nobody) for as long as it lives: root
// reads a folder whatever its permissions say, so only an ordinary user meets a folder it cannot
// list. The tree below `top` is handed to that user first.
class AsOrdinaryUser {
 public:
  explicit AsOrdinaryUser(const fs::path& top) {
    if (::geteuid() != 0) return;
    std::error_code ec;
    (void)::chown(top.c_str(), kNobody, kNobody);
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      (void)::lchown(it->path().c_str(), kNobody, kNobody);
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    switched_ = true;
  }
  ~AsOrdinaryUser() {
    if (!switched_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }

 private:
  static constexpr uid_t kNobody = 65534;
  bool switched_ = false;
};
}  // namespace

TEST_F(mig_move, AFolderThatCannotBeListedFailsTheMoveAndKeepsTheSource) {
  plant_tree_with_locked_folder();
  vltest::LogCapture log;
  vellora::Result<fsu::MoveOutcome> r = fsu::MoveOutcome{};
  {
    AsOrdinaryUser user(tmp.path());
    fs::permissions(src / "locked", fs::perms::none);
    r = move();
    fs::permissions(src / "locked", fs::perms::owner_all);
  }
  expect_refused_with_source_kept(r);
}

// As an ordinary user, who cannot delete what is in a folder without write permission: the
// removal of the source gives each such folder of the tree the permission, and nothing outside.
TEST_F(mig_move, AsAnOrdinaryUserFoldersWithoutWritePermissionDoNotStopTheRemovalOfTheSource) {
  write_file(src / "sealed/inner/file.txt", "x");
  write_file(tmp / "outside/kept.txt", "not ours");
  fs::create_directories(src / "sealed/empty");
  vellora::Result<fsu::MoveOutcome> r = fsu::MoveOutcome{};
  {
    AsOrdinaryUser user(tmp.path());
    fs::permissions(tmp / "outside", fs::perms::owner_read | fs::perms::owner_exec);
    for (const fs::path& p : {src / "sealed/inner", src / "sealed"}) fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
    r = move();
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(dst / "sealed/inner/file.txt"), "x");
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(fs::status(tmp / "outside").permissions() & fs::perms::owner_write, fs::perms::none);
  fs::permissions(tmp / "outside", fs::perms::owner_all);
}

TEST_F(mig_move, OnOneFilesystemEachFileIsRenamedAndALinkIsCopied) {
  write_file(src / "a/big.bin", std::string(1 << 20, 'x'));
  write_file(src / "b.txt", "b");
  write_file(dst / "b.txt", "an older b, replaced");
  write_file(tmp / "outside/target.txt", "the target");
  fs::create_directories(src / "links");
  fs::create_symlink(tmp / "outside/target.txt", src / "links/to-target");
  auto inode = [](const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto big = inode(src / "a/big.bin"), b = inode(src / "b.txt");
  ASSERT_TRUE(move().ok());
  // The very files, not copies of them.
  EXPECT_EQ(inode(dst / "a/big.bin"), big);
  EXPECT_EQ(inode(dst / "b.txt"), b);
  EXPECT_EQ(read_file(dst / "b.txt"), "b");
  // A link moves as the file it stands for; what it pointed at stays where it was.
  EXPECT_FALSE(fs::is_symlink(dst / "links/to-target"));
  EXPECT_EQ(read_file(dst / "links/to-target"), "the target");
  EXPECT_EQ(read_file(tmp / "outside/target.txt"), "the target");
  EXPECT_FALSE(fs::exists(src));
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(steps(), (S{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(mig_move, AFileThatKeepsFailingIsTriedFiveTimesThenLogged) {
  write_file(src / "tool/helper", "a newer helper");
  fs::create_directories(dst / "tool");
  vltest::LogCapture log;
  vellora::Result<fsu::MoveOutcome> r = fsu::MoveOutcome{};
  {
    // A folder the user may not write to refuses the rename and the copy alike: access denied,
    // which is worth retrying.
    AsOrdinaryUser user(tmp.path());
    fs::permissions(dst / "tool", fs::perms::owner_read | fs::perms::owner_exec);
    r = move();
    fs::permissions(dst / "tool", fs::perms::owner_all);
  }
  const std::string denied = plat::os_error_from_errno(EACCES).text;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->given_up, 1u);
  EXPECT_TRUE(log.has("ERROR Failed to move file \"" + (src / "tool/helper").string() + "\" to \"" +
                      (dst / "tool/helper").string() + "\" after 5 attempts. Error: " + denied))
      << r->last_failure;
  EXPECT_EQ(read_file(src / "tool/helper"), "a newer helper");
}

namespace {
// A folder on another filesystem than /tmp (the memory-backed /dev/shm), or none where the
// machine has no such second filesystem.
struct OtherFilesystemDir {
  OtherFilesystemDir() {
    char tmpl[] = "/dev/shm/vl-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    struct stat a{}, b{};
    if (::stat(tmpl, &a) == 0 && ::stat("/tmp", &b) == 0 && a.st_dev != b.st_dev) path = tmpl;
    else fs::remove_all(tmpl);
  }
  ~OtherFilesystemDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  fs::path path;
};
}  // namespace

TEST_F(mig_move, AcrossFilesystemsTheMoveFallsBackToTheCopyAndItsRetries) {
  OtherFilesystemDir other;
  if (other.path.empty()) GTEST_SKIP() << "no second filesystem at /dev/shm";
  src = other.path / "old/cache";
  write_file(src / "d/state.bin", std::string("\x00\x01\xff", 3));
  write_file(src / "tool/helper", "a newer helper");
  fs::create_directories(dst / "tool");
  // A running program cannot be written over: "Text file busy", which reads as in use, and the
  // copy is tried five times.
  vltest::ChildProcess running(dst / "tool", "helper");
  vltest::LogCapture log;
  auto r = move();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->given_up, 1u);
  EXPECT_TRUE(log.has("ERROR Failed to move file \"" + (src / "tool/helper").string() + "\" to \"" +
                      (dst / "tool/helper").string() + "\" after 5 attempts. Error: Text file busy (os error 32)"));
  EXPECT_EQ(read_file(dst / "d/state.bin"), std::string("\x00\x01\xff", 3));
  EXPECT_FALSE(fs::exists(src / "d/state.bin"));
  EXPECT_EQ(read_file(src / "tool/helper"), "a newer helper");
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(steps(), (S{{0, 2}, {1, 2}, {2, 2}}));

  // Once the program has ended, a second run moves the rest and removes the source.
  ::kill(running.pid(), SIGKILL);
  running.wait_killed();
  mig::detail::reset_last_progress();
  sink.clear();
  ASSERT_TRUE(move().ok());
  EXPECT_EQ(read_file(dst / "tool/helper"), "a newer helper");
  EXPECT_EQ(steps(), (S{{0, 1}, {1, 1}}));
  EXPECT_FALSE(fs::exists(src));
}
#else
namespace {
// An entry in the access list of `dir` that denies everyone its listing, for as long as this
// lives: Windows applies it to the owner and to administrators too.
class ListingDenied {
 public:
  explicit ListingDenied(const fs::path& dir) : dir_(dir) {
    PACL old = nullptr;
    if (::GetNamedSecurityInfoW(dir_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old, nullptr,
                                &descriptor_) != ERROR_SUCCESS)
      return;
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof everyone;
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size)) return;
    EXPLICIT_ACCESSW deny{};
    deny.grfAccessPermissions = FILE_LIST_DIRECTORY;
    deny.grfAccessMode = DENY_ACCESS;
    deny.grfInheritance = NO_INHERITANCE;
    ::BuildTrusteeWithSidW(&deny.Trustee, everyone);
    PACL denied = nullptr;
    if (::SetEntriesInAclW(1, &deny, old, &denied) != ERROR_SUCCESS) return;
    applied_ = ::SetNamedSecurityInfoW(dir_.wstring().data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       denied, nullptr) == ERROR_SUCCESS;
    ::LocalFree(denied);
    old_ = old;
  }
  ~ListingDenied() {
    if (applied_)
      ::SetNamedSecurityInfoW(dir_.wstring().data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, old_, nullptr);
    if (descriptor_) ::LocalFree(descriptor_);
  }
  // Whether a listing of the folder is refused now.
  bool refused() const {
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW((dir_ / L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return true;
    ::FindClose(h);
    return false;
  }

 private:
  fs::path dir_;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // holds old_
  PACL old_ = nullptr;
  bool applied_ = false;
};
}  // namespace

TEST_F(mig_move, AFolderThatCannotBeListedFailsTheMoveAndKeepsTheSource) {
  plant_tree_with_locked_folder();
  vellora::Result<fsu::MoveOutcome> r = fsu::MoveOutcome{};
  {
    ListingDenied denied(src / "locked");
    if (!denied.refused()) GTEST_SKIP() << "this system lists a folder whose access list denies it (Wine applies none to files)";
    r = move();
  }
  expect_refused_with_source_kept(r);
}
#endif

TEST(mig_retry_rule, RetriesInUseAccessDeniedAndNotFoundUnlessTheSourceIsGone) {
  struct Case {
    const char* text;
    bool retry;
  } cases[] = {
      {"The process cannot access the file because it is being used by another process. (os error 32)", true},
      {"Text file busy (os error 32)", true},
      {"Permission denied (os error 5)", true},
      {"file is used by another process", true},
      {"No such file or directory (os error 2)", true},
      {"Path \"/x\" does not exist or you don't have access!", false},
      {"Path \"/x\" does not exist (os error 2)", false},
      {"There is not enough space on the disk. (os error 112)", false},
      {"No space left on device (os error 28)", false},
      {"Is a directory (os error 21)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fsu::is_retryable_failure(c.text), c.retry) << c.text;
}

TEST(mig_console_bar, DrawsTheTemplateAndNothingWhenStandardErrorIsNoConsole) {
  using std::chrono::milliseconds;
  EXPECT_EQ(fsu::ConsoleBar::render(10, 40, milliseconds(3723000), 0, false),
            "\t⠁ [01:02:03] [##########>-----------------------------] 10/40 (3h)");
  EXPECT_EQ(fsu::ConsoleBar::render(0, 0, milliseconds(0), 1, false),
            "\t⠂ [00:00:00] [########################################] 0/0 (0s)");
  EXPECT_EQ(fsu::ConsoleBar::render(2, 4, milliseconds(0), 0, true),
            "\t\x1b[32m⠁\x1b[0m [00:00:00] [\x1b[36m####################>\x1b[0m\x1b[34m-------------------\x1b[0m] 2/4 (0s)");

  vltest::TempDir tmp;
  write_file(tmp / "src/a.txt", "a");
  mig::Progress progress;
  vltest::RecordingSink sink;
  ::testing::internal::CaptureStderr();  // a file, not a console
  auto r = fsu::move_dir_with_progress(tmp / "src", tmp / "dst", progress, sink);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(r.ok());
}

// A link in the source to a folder outside it: the move neither enters it nor moves what is
// behind it, and removing the source removes the link alone (under Wine, which cannot remove a
// Linux link, the source stays).
TEST_F(mig_move, ALinkToAFolderOutsideIsNotEnteredAndWhatItPointsAtStays) {
  write_file(src / "d1/state.bin", "state");
  const fs::path outside = tmp / "outside";
  write_file(outside / "keep.txt", "not ours");
  const std::string why = vl_test::make_folder_link(src / "d1" / "linked", outside);
  if (!why.empty()) GTEST_SKIP() << why;
  progress.message = "Migrating domains...";
  ASSERT_TRUE(move().ok());
  EXPECT_EQ(read_file(dst / "d1/state.bin"), "state");
  EXPECT_EQ(read_file(outside / "keep.txt"), "not ours");
  EXPECT_FALSE(fs::exists(dst / "d1/linked/keep.txt"));
  using S = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(steps(), (S{{0, 1}, {1, 1}}));
  if (vl_test::system_removes_folder_links()) {
    EXPECT_FALSE(fs::exists(src));
  }
}

// A link to a file outside both trees, as a user may have put one among an application's files:
// the file it points at is copied to the destination, and it stays where it was (renaming the link
// would take it away on a system that renames what a link points at, as Wine does).
TEST_F(mig_move, ALinkToAFileIsCopiedAndWhatItPointsAtStays) {
  src = tmp / "ProgramData/Brackwold/BrackwoldKestril";
  dst = tmp / "ProgramData/Vellora/Kestril";
  write_file(src / "1.0.0/BrackwoldKestril.exe", "kestril");
  write_file(tmp / "user/notes.txt", "the user's notes");
  const std::string why = vl_test::make_file_link(src / "1.0.0/notes.txt", tmp / "user/notes.txt");
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(move().ok());
  EXPECT_EQ(read_file(tmp / "user/notes.txt"), "the user's notes") << "what the link pointed at went";
  EXPECT_EQ(read_file(dst / "1.0.0/notes.txt"), "the user's notes");
  EXPECT_EQ(read_file(dst / "1.0.0/BrackwoldKestril.exe"), "kestril");
  std::error_code ec;
  EXPECT_EQ(plat::entry_kind(dst / "1.0.0/notes.txt", ec), plat::EntryKind::File) << "the link itself arrived";
  // Where the link cannot be deleted without deleting what it points at (Wine), it is kept, and the
  // source with it.
  if (vl_test::system_removes_file_links()) {
    EXPECT_FALSE(fs::exists(src));
  }
}

namespace {
enum class SourceSwap {
  AtFirstFileMovedOut,  // by a watcher, at the first file that leaves the folder; the move held there until it is done
  BeforeItsListing,     // after its parent was listed, before the folder itself is opened
};
}  // namespace

// A folder of the source replaced by a link to a user's folder while the move runs: none of the
// user's files is moved, copied or deleted; the move goes on with the files of the tree.
TEST_F(mig_move, AFolderSwappedForALinkToAUsersFolderMovesNoneOfTheUsersFiles) {
  for (const SourceSwap swap : {SourceSwap::AtFirstFileMovedOut, SourceSwap::BeforeItsListing}) {
    SCOPED_TRACE(swap == SourceSwap::AtFirstFileMovedOut ? "at the first file moved out" : "before its listing");
    // A folder of its own for each case: what is left of the source holds the link.
    vltest::TempDir row;
    src = row / "old/domains/cache";
    dst = row / "new/domains/Cache";
    mig::detail::reset_last_progress();
    const fs::path sub = src / "sub", docs = row / "user/docs", aside = row / "aside";
    write_file(src / "top.txt", "top");
    // The user's folder holds files of the same names, and some of its own.
    for (const fs::path& dir : {sub, docs})
      for (int i = 0; i < 5; i++) write_file(dir / ("f" + std::to_string(i) + ".txt"), dir.filename().string());
    write_file(docs / "letter.txt", "the user's letter");
    write_file(docs / "tax.pdf", "the user's tax return");
    const auto docs_files = [&] {
      std::map<std::string, std::string> out;
      for (const auto& e : fs::directory_iterator(docs)) out[e.path().filename().string()] = read_file(e.path());
      return out;
    };
    const auto docs_before = docs_files();

    std::unique_ptr<vl_test::FolderSwapWatcher> watcher;
    if (swap == SourceSwap::AtFirstFileMovedOut) {
      watcher = std::make_unique<vl_test::FolderSwapWatcher>(sub, aside, docs);
      if (!watcher->why_not().empty()) GTEST_SKIP() << watcher->why_not();
    }
    bool swapped = false;
    std::string swap_failed;
    struct Hook {
      ~Hook() { plat::folder_hooks::at_step = nullptr; }
    } unhook;
    plat::folder_hooks::at_step = [&](const fs::path& p, plat::TreeStep step) {
      const bool now = swap == SourceSwap::AtFirstFileMovedOut ? step == plat::TreeStep::Removed && p.parent_path() == sub
                                                               : step == plat::TreeStep::Entering && p == sub;
      if (!now || swapped) return;
      swapped = true;
      swap_failed = watcher ? watcher->wait_swapped() : vl_test::swap_folder_for_link(sub, aside, docs);
    };
    auto r = move();
    plat::folder_hooks::at_step = nullptr;
    if (swap_failed.rfind("this is no Wine", 0) == 0) GTEST_SKIP() << swap_failed;
    ASSERT_TRUE(swapped) << "the swap never came";
    ASSERT_EQ(swap_failed, "");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(docs_files(), docs_before) << "the user's folder was changed";
    EXPECT_FALSE(fs::exists(dst / "sub/letter.txt"));
    EXPECT_FALSE(fs::exists(dst / "sub/tax.pdf"));
    for (const auto& e : fs::recursive_directory_iterator(dst))
      if (e.is_regular_file()) {
        EXPECT_NE(read_file(e.path()), "docs") << e.path() << " came from the user's folder";
      }
    EXPECT_EQ(read_file(dst / "top.txt"), "top");
  }
}
