#include "fsutils/move.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "fsutils/console_bar.hpp"
#include "fsutils/text.hpp"
#include "logging/log_output.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"

namespace vellora_launcher::fsutils {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vellora_launcher::fsutils";
constexpr int kMaxAttempts = 5;
constexpr int kMaxRemovals = 5;
constexpr auto kPause = std::chrono::milliseconds(250);

std::string os_text(const std::error_code& ec) { return platform::os_error_from(ec).text; }

bool metadata_readable(const fs::path& p, fs::file_status& st) {
  std::error_code ec;
  st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

bool is_dir(const fs::path& p) {
  fs::file_status st;
  return metadata_readable(p, st) && fs::is_directory(st);
}

// Depth first, each folder before its contents, entries in the order the system lists them.
// Links are listed and never followed (on Windows neither junctions nor symbolic links). A folder
// that cannot be opened or read to its end ends the walk with an error naming it: the source tree
// is removed once every listed file has moved, so a folder left out of the listing would be
// removed with files that were never moved.
vellora::Result<void> walk(const fs::path& dir, std::vector<std::pair<fs::path, platform::EntryKind>>& out) {
  std::error_code ec;
  fs::path failed;
  platform::walk_tree(dir, [&](const fs::path& rel, platform::EntryKind kind) { out.emplace_back(rel, kind); }, ec, failed);
  if (ec) return vellora::Err("Could not list the folder " + quoted_path(failed) + ": " + os_text(ec));
  return vellora::Ok();
}

// The whole tree below `dir`, or the first folder that could not be listed. A source whose own
// metadata cannot be read (it is not there) lists as empty.
vellora::Result<std::vector<std::pair<fs::path, platform::EntryKind>>> listing(const fs::path& dir) {
  std::vector<std::pair<fs::path, platform::EntryKind>> out;
  fs::file_status st;
  if (metadata_readable(dir, st)) {
    if (auto r = walk(dir, out); !r) return vellora::Err(r.error());
  }
  return out;
}

// Byte-for-byte equality of the open source file and a destination file of the same size; any
// read error counts as different, so the file is moved again rather than its source deleted unseen.
bool same_contents(int src, const fs::path& b) {
  const int dst = platform::open_file(b, platform::OpenFor::Read);
  if (dst < 0) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  bool same = true;
  for (std::uint64_t at = 0; same;) {
    const long long na = platform::read_at(src, ba.data(), ba.size(), at);
    const long long nb = platform::read_at(dst, bb.data(), bb.size(), at);
    same = na >= 0 && na == nb && std::equal(ba.begin(), ba.begin() + na, bb.begin());
    if (na <= 0) break;
    at += static_cast<std::uint64_t>(na);
  }
  ::close(dst);
  return same;
}

// The folders of the source tree, each opened through its parent and never through a link, from
// the source folder down: what the move reads, renames and deletes is in the tree it listed, also
// when one of its folders is replaced by a link after the listing (the files below it are then no
// longer files of the source, and are passed over). The folder of the last file is kept for the
// next, which mostly lies in the same one.
class SourceFolders {
 public:
  explicit SourceFolders(fs::path top) : top_(std::move(top)) {}

  // The folder that holds `rel`; nullptr when the way there is no longer folders of the tree.
  const platform::OpenFolder* holding(const fs::path& rel) {
    const fs::path dir = rel.parent_path();
    if (held_ && dir == held_dir_) return &folder_;
    held_ = false;
    std::error_code ec;
    platform::OpenFolder f = platform::OpenFolder::open_path(top_, ec);
    for (const fs::path& name : dir) {
      if (ec) return nullptr;
      const platform::ListedEntry e = f.look_up(name, ec);
      if (ec || e.kind != platform::EntryKind::Folder) return nullptr;
      platform::EntryKind now = platform::EntryKind::Other;
      platform::OpenFolder inner = f.open_child(e, now, ec);
      if (!ec && !inner.is_open()) return nullptr;
      f = std::move(inner);
    }
    if (ec) return nullptr;
    folder_ = std::move(f);
    held_dir_ = dir;
    held_ = true;
    return &folder_;
  }
  // Lets go of the folder held: Windows removes no folder that is open.
  void release() {
    folder_ = platform::OpenFolder();
    held_ = false;
  }

 private:
  fs::path top_, held_dir_;
  platform::OpenFolder folder_;
  bool held_ = false;
};

// The size of the source file `name` of `folder` (a link to a file counts as the file), or nothing
// when it is no file; `read_error` holds a failure to read the size of one. With `fd_out` the
// file stays open for the caller.
std::optional<std::uint64_t> source_file_size(const platform::OpenFolder& folder, const fs::path& name, int* fd_out,
                                              std::error_code& read_error) {
  std::error_code ec;
  const int fd = folder.open_file(name, ec);
  if (fd < 0) return std::nullopt;
  std::uint64_t size = 0;
  if (!platform::file_size(fd, size)) read_error = std::error_code(errno, std::generic_category());
  if (fd_out) *fd_out = fd;
  else ::close(fd);
  return size;
}

// One attempt, on the file `name` of the source folder `folder` (`src` is its path, for the
// texts). On one filesystem a plain file is renamed onto the destination (replacing a file there):
// a module cache of tens of gigabytes then moves in moments instead of being read and written
// whole. Where the rename is refused (another filesystem, or anything else) the file is copied,
// then its source deleted, and that copy's failure is what the retry rule reads. A link to a file
// is always copied: renaming it would move the link, not the file it stands for (and a system that
// renames what a link points at would take the file away from where it was); the link is then
// deleted, and what it pointed at stays.
vellora::Result<void> attempt_move(const platform::OpenFolder& folder, const fs::path& name, const fs::path& src,
                                   const fs::path& dst) {
  const auto missing = [&] { return vellora::Err("Path \"" + path_text(src) + "\" does not exist or you don't have access!"); };
  const auto not_a_file = [&] { return vellora::Err("Path \"" + path_text(src) + "\" is not a file!"); };
  std::error_code ec;
  const platform::ListedEntry entry = folder.look_up(name, ec);
  if (ec) return missing();
  if (entry.kind == platform::EntryKind::Link) {
    const int fd = folder.open_file(name, ec);
    if (fd < 0) return ec == std::errc::no_such_file_or_directory ? missing() : not_a_file();
    ::close(fd);
  } else if (entry.kind != platform::EntryKind::File) {
    return not_a_file();
  } else if (folder.rename_file_to(name, dst, ec)) {
    return vellora::Ok();
  }
  folder.copy_file_to(name, dst, ec);
  if (ec) return vellora::Err(os_text(ec));
  // Windows refuses to delete a read-only file; the removal clears the mark on the entry itself.
  folder.remove_child(entry, ec);
  if (ec) return vellora::Err(os_text(ec));
  return vellora::Ok();
}

// Read-only entries of the source do not stop its removal: the removal clears the mark of each
// entry it deletes on that entry itself (Windows' read-only attribute, a Linux folder's missing
// write permission), never through a link and never by a path that a swapped folder could lead
// outside the tree.
void remove_source(const fs::path& source) {
  for (int failures = 0;;) {
    std::error_code ec;
    std::string error;
    if (!fs::exists(fs::symlink_status(source, ec))) {
      error = platform::os_error_from(std::make_error_code(std::errc::no_such_file_or_directory)).text;
    } else {
      platform::remove_tree(source, ec);
      if (!ec) return;
      error = os_text(ec);
    }
    failures++;
    bool retry = platform::mentions_os_error(error, platform::kOsErrorSharingViolation) ||
                 platform::mentions_os_error(error, platform::kOsErrorAccessDenied);
    if (retry && failures < kMaxRemovals) {
      std::this_thread::sleep_for(kPause);
      continue;
    }
    logging::warn(kTarget, "Failed to force remove source directory " + quoted_path(source) + ": " + error);
    return;
  }
}
}  // namespace

bool is_retryable_failure(std::string_view t) {
  using platform::mentions_os_error;
  return mentions_os_error(t, platform::kOsErrorSharingViolation) ||
         mentions_os_error(t, platform::kOsErrorAccessDenied) || t.find("used by another process") != t.npos ||
         (mentions_os_error(t, platform::kOsErrorNotFound) && t.find("does not exist") == t.npos);
}

vellora::Result<MoveOutcome> move_dir_with_progress(const fs::path& source, const fs::path& destination,
                                                    Progress& progress, shell::EventSink& app) {
  // Listing: nothing changes yet. A folder of the tree that cannot be listed ends the call here,
  // before any report, with the source untouched.
  auto listed = listing(source);
  if (!listed) return vellora::Err(listed.error());
  std::vector<fs::path> to_move;
  SourceFolders folders(source);
  for (const auto& [rel, kind] : listed.value()) {
    if (kind != platform::EntryKind::File && kind != platform::EntryKind::Link) continue;
    const fs::path dst = destination / rel;
    const platform::OpenFolder* folder = folders.holding(rel);
    if (!folder) continue;
    int src_fd = -1;
    std::error_code ec;
    const auto src_size = source_file_size(*folder, rel.filename(), &src_fd, ec);
    if (!src_size) continue;  // no file (a link to a folder, or to nothing)
    if (ec) {
      ::close(src_fd);
      return vellora::Err(os_text(ec));
    }
    fs::file_status dst_status;
    bool moved_before = false;
    if (metadata_readable(dst, dst_status) && fs::is_regular_file(dst_status)) {
      auto dst_size = fs::file_size(dst, ec);
      // Same size is not enough: the source is deleted with the source tree, so it must be the
      // same file.
      moved_before = !ec && dst_size == *src_size && same_contents(src_fd, dst);
    }
    ::close(src_fd);
    if (!moved_before) to_move.push_back(rel);
  }

  ConsoleBar bar(to_move.size());
  if (progress.message.empty()) progress.message = "Moving data...";
  progress.total_steps = to_move.size();
  progress.step = 0;
  emit_progress(progress, app);

  MoveOutcome outcome;
  for (const auto& rel : to_move) {
    fs::path src = source / rel, dst = destination / rel;
    progress.step++;
    emit_progress(progress, app);
    bar.set_position(progress.step);
    if (src == dst) continue;
    const platform::OpenFolder* folder = folders.holding(rel);
    std::error_code ec;
    if (!folder || !source_file_size(*folder, rel.filename(), nullptr, ec)) continue;  // no longer a file

    fs::path parent = dst.parent_path();
    if (!is_dir(parent)) {
      fs::create_directories(parent, ec);
      if (ec) return vellora::Err(os_text(ec));
    }

    for (int attempt = 1;; attempt++) {
      auto r = attempt_move(*folder, rel.filename(), src, dst);
      if (r.ok()) {
        if (platform::folder_hooks::at_step) platform::folder_hooks::at_step(src, platform::TreeStep::Removed);
        break;
      }
      if (attempt == kMaxAttempts) {
        logging::error(kTarget, "Failed to move file " + quoted_path(src) + " to " + quoted_path(dst) + " after " +
                                    std::to_string(attempt) + " attempts. Error: " + r.error());
      } else if (is_retryable_failure(r.error())) {
        std::this_thread::sleep_for(kPause);
        continue;
      }
      outcome.given_up++;
      outcome.last_failure = r.error();
      break;
    }
  }
  folders.release();

  if (outcome.given_up == 0) {
    remove_source(source);
  } else {
    // A file given up without retries leaves no other line: this one says what stayed behind.
    logging::warn(kTarget, "Keeping source directory " + quoted_path(source) + ": " +
                               std::to_string(outcome.given_up) + " of " + std::to_string(to_move.size()) +
                               " files could not be moved; the last error: " + outcome.last_failure);
  }
  bar.finish();
  return outcome;
}

}  // namespace vellora_launcher::fsutils
