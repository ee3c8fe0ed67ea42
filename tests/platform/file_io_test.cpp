// Files by descriptor and UTF-8 paths, on every system: what goes in comes out byte for byte, a
// replacing rename and a copy over an existing file succeed, and names outside ASCII survive the
// trip through the launcher's UTF-8 text.
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/utf8_path.hpp"
#include "platform/file_io.hpp"
#include "platform/os_error.hpp"
#include "support.hpp"
#include "support/read_only.hpp"

namespace fs = std::filesystem;
namespace plat = vellora_launcher::platform;
using vltest::TempDir;

namespace {
void write_through(const fs::path& p, plat::OpenFor how, const std::string& bytes) {
  int fd = plat::open_file(p, how);
  ASSERT_GE(fd, 0) << errno;
  ASSERT_EQ(::write(fd, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<long>(bytes.size()));
  EXPECT_TRUE(plat::sync_file(fd));
  ASSERT_EQ(::close(fd), 0);
}
}  // namespace

TEST(plat_file_io, BytesAreWrittenAndReadUnchanged) {
  TempDir dir;
  // Line ends, a lone CR and ^Z are what a text-mode descriptor would change or stop at.
  const std::string bytes = std::string("a\nb\r\nc\rd") + '\x1a' + "e\n";
  auto f = dir / "data.bin";
  write_through(f, plat::OpenFor::CreateTruncate, bytes);
  EXPECT_EQ(vltest::read_file(f), bytes);

  int fd = plat::open_file(f, plat::OpenFor::Read);
  ASSERT_GE(fd, 0);
  std::uint64_t size = 0;
  ASSERT_TRUE(plat::file_size(fd, size));
  EXPECT_EQ(size, bytes.size());
  char buf[16] = {};
  EXPECT_EQ(plat::read_at(fd, buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "\r\nc\r");
  EXPECT_EQ(plat::read_at(fd, buf, sizeof buf, 10), 1);  // short at the end
  EXPECT_EQ(plat::read_at(fd, buf, sizeof buf, 100), 0);
  ::close(fd);

  write_through(f, plat::OpenFor::Append, "more");
  write_through(f, plat::OpenFor::Append, "\n");
  EXPECT_EQ(vltest::read_file(f), bytes + "more\n");
  write_through(f, plat::OpenFor::CreateTruncate, "new");
  EXPECT_EQ(vltest::read_file(f), "new");
}

TEST(plat_file_io, AMissingFileFailsWithNotFound) {
  TempDir dir;
  errno = 0;
  EXPECT_LT(plat::open_file(dir / "missing", plat::OpenFor::Read), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_LT(plat::open_file(dir / "missing", plat::OpenFor::WriteExisting), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(plat::mentions_os_error(plat::os_error_from_errno(ENOENT).text, plat::kOsErrorNotFound));
}

// One open holds the lock at a time, also within one process; closing it lets the next take it.
TEST(plat_file_io, ALockedFileIsLockedForEveryOtherOpenUntilItIsClosed) {
  TempDir dir;
  const auto f = dir / "run.lock";
  int first = plat::open_locked(f);
  ASSERT_GE(first, 0) << errno;
  errno = 0;
  EXPECT_LT(plat::open_locked(f), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ASSERT_EQ(::close(first), 0);
  int second = plat::open_locked(f);
  EXPECT_GE(second, 0) << errno;
  if (second >= 0) ::close(second);
}

// A lock file that another account made, which this one may only read, is locked all the same:
// the lock needs no more than reading. Root passes every permission check on Linux, so there the
// lock is taken by a child that has become another account (nobody), for which the file root made
// with mode 0644 is read-only; elsewhere the file is made read-only (on Windows the attribute).
// Wine, run by root, lets a program write to a read-only file all the same (it keeps no access
// lists either): there the case shows only that the lock is taken through a read-only open.
TEST(plat_file_io, ALockFileThisAccountMayOnlyReadIsLockedAllTheSame) {
  TempDir dir;
  const auto f = dir / "run.lock";
  vltest::write_file(f, "");
  // Checked while the reader holds the lock: no other open takes it.
  const auto locked_for_others = [&] {
    errno = 0;
    const int other = plat::open_locked(f);
    EXPECT_LT(other, 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    if (other >= 0) ::close(other);
  };
#ifndef _WIN32
  if (::geteuid() == 0) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Tells "L" once it holds the lock (or "F" and the errno value), then holds it until told.
      ::close(up[0]);
      ::close(down[1]);
      char said[2] = {'F', 0};
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        const int fd = plat::open_locked(f);
        said[0] = fd >= 0 ? 'L' : 'F';
        said[1] = static_cast<char>(fd >= 0 ? 0 : errno);
      } else {
        said[1] = static_cast<char>(errno);
      }
      (void)!::write(up[1], said, 2);
      char go;
      (void)!::read(down[0], &go, 1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    char said[2] = {0, 0};
    EXPECT_EQ(::read(up[0], said, 2), 2);
    EXPECT_EQ(said[0], 'L') << "another account could not lock a file it may read: errno " << int(said[1]);
    if (said[0] == 'L') locked_for_others();
    (void)!::write(down[1], "x", 1);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    ::close(up[0]);
    ::close(down[1]);
    EXPECT_EQ(vltest::read_file(f), "");
    return;
  }
#endif
  ASSERT_EQ(vl_test::make_read_only(f), "");
  const int fd = plat::open_locked(f);
  ASSERT_GE(fd, 0) << "a read-only lock file was not locked: errno " << errno;
  locked_for_others();
  ::close(fd);
}

// What is not a plain file at the lock's name is never locked, nor gone through, nor waited on: a
// folder, a link, through which the lock would be taken on a file elsewhere, and a FIFO. No such
// failure is the one of a lock held by another open.
TEST(plat_file_io, OnlyAPlainFileAtTheNameIsLocked) {
  struct Case {
    const char* what;
    std::function<std::string(const fs::path& name, const fs::path& elsewhere)> make;
    int error;  // what the failure says, for the log of the data folder's lock
  };
  const Case cases[] = {
      {"a folder",
       [](const fs::path& name, const fs::path&) {
         fs::create_directory(name);
         return std::string();
       },
       EISDIR},
#ifndef _WIN32
      // Under Wine a Linux link to a file is that file to Windows programs (no reparse point), and
      // Windows' own file links need a right of their own: only Linux has this case.
      {"a link to a file elsewhere",
       [](const fs::path& name, const fs::path& elsewhere) {
         std::error_code ec;
         fs::create_symlink(elsewhere, name, ec);
         return ec ? ec.message() : std::string();
       },
       ELOOP},
      // Opened for reading, a FIFO would hold the open until somebody wrote to it.
      {"a FIFO",
       [](const fs::path& name, const fs::path&) {
         return ::mkfifo(name.c_str(), 0644) == 0 ? std::string() : std::string("mkfifo failed");
       },
       EINVAL},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto name = dir / "run.lock", elsewhere = dir / "elsewhere.lock";
    vltest::write_file(elsewhere, "");
    const std::string why = c.make(name, elsewhere);
    if (!why.empty()) {
      ADD_FAILURE() << why;
      continue;
    }
    errno = 0;
    const int fd = plat::open_locked(name);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, c.error);
    if (fd >= 0) ::close(fd);
  }
}

#ifdef _WIN32
// While the lock is held its name stays the locked file's: were it removed or moved away, the next
// copy would make a new file there, lock that one and run beside the holder. (A Linux lock cannot
// keep its name from the account that owns the folder.)
TEST(plat_file_io, AHeldLockKeepsItsName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& name, const fs::path& elsewhere, std::error_code& ec)> take_away;
  };
  const Case cases[] = {
      {"removed", [](const fs::path& name, const fs::path&, std::error_code& ec) { fs::remove(name, ec); }},
      {"moved away", [](const fs::path& name, const fs::path& elsewhere, std::error_code& ec) {
         fs::rename(name, elsewhere, ec);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto name = dir / "run.lock", elsewhere = dir / "moved.lock";
    const int held = plat::open_locked(name);
    ASSERT_GE(held, 0) << errno;
    std::error_code ec;
    c.take_away(name, elsewhere, ec);
    EXPECT_TRUE(ec) << "the name of a held lock was taken away";
    errno = 0;
    const int other = plat::open_locked(name);
    EXPECT_LT(other, 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    if (other >= 0) ::close(other);
    ::close(held);
  }
}
#endif

TEST(plat_file_io, ReplacingAndCopyingOverAnExistingFile) {
  TempDir dir;
  vltest::write_file(dir / "old", "old contents");
  vltest::write_file(dir / "new", "new");
  ASSERT_TRUE(plat::replace_file(dir / "new", dir / "old"));
  EXPECT_EQ(vltest::read_file(dir / "old"), "new");
  EXPECT_FALSE(fs::exists(dir / "new"));

  vltest::write_file(dir / "src", "copied");
  std::error_code ec;
  plat::copy_file_over(dir / "src", dir / "old", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(vltest::read_file(dir / "old"), "copied");
  EXPECT_EQ(vltest::read_file(dir / "src"), "copied");

  EXPECT_TRUE(plat::remove_file(dir / "src"));
  errno = 0;
  EXPECT_FALSE(plat::remove_file(dir / "src"));
  EXPECT_EQ(errno, ENOENT);
}

// The install's swap parks and restores whole folders this way: nothing may land on what took
// the place meanwhile, be it a file or a folder.
TEST(plat_file_io, RenamingWithoutReplacingMovesFilesAndFoldersOnlyToFreePlaces) {
  TempDir dir;
  vltest::write_file(dir / "app/1.0.0/Kestril.exe", "one");
  ASSERT_TRUE(plat::rename_no_replace(dir / "app/1.0.0", dir / "parked"));
  EXPECT_EQ(vltest::read_file(dir / "parked/Kestril.exe"), "one");
  EXPECT_FALSE(fs::exists(dir / "app/1.0.0"));

  vltest::write_file(dir / "app/1.0.0/Kestril.exe", "newer");
  errno = 0;
  EXPECT_FALSE(plat::rename_no_replace(dir / "parked", dir / "app/1.0.0"));
  EXPECT_EQ(errno, EEXIST);
  vltest::write_file(dir / "note", "a file");
  errno = 0;
  EXPECT_FALSE(plat::rename_no_replace(dir / "parked", dir / "note"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(vltest::read_file(dir / "app/1.0.0/Kestril.exe"), "newer");
  EXPECT_EQ(vltest::read_file(dir / "parked/Kestril.exe"), "one");
  EXPECT_EQ(vltest::read_file(dir / "note"), "a file");

  ASSERT_TRUE(plat::rename_no_replace(dir / "note", dir / "note2"));
  EXPECT_EQ(vltest::read_file(dir / "note2"), "a file");
}

TEST(plat_file_io, NamesOutsideAsciiSurviveTheUtf8Text) {
  TempDir dir;
  for (std::string name : {"Dätä", "Ünïcødé 名前", "plain"}) {
    fs::path p = dir.path() / vellora::path_from_utf8(name);
    write_through(p, plat::OpenFor::CreateTruncate, name);
    EXPECT_EQ(vellora::path_to_utf8(p.filename()), name);
    bool listed = false;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (vellora::path_to_utf8(e.path().filename()) == name) listed = true;
    EXPECT_TRUE(listed) << name;
    EXPECT_EQ(vltest::read_file(vellora::path_from_utf8(vellora::path_to_utf8(p))), name);
  }
}
