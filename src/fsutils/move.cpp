#include "fsutils/move.hpp"

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "fsutils/console_bar.hpp"
#include "fsutils/text.hpp"
#include "logging/log_output.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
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

bool is_file(const fs::path& p) {
  fs::file_status st;
  return metadata_readable(p, st) && fs::is_regular_file(st);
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

// Byte-for-byte equality of two files of the same size; any read error counts as different,
// so the file is moved again rather than its source deleted unseen.
bool same_contents(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    auto na = fa.gcount(), nb = fb.gcount();
    if (fa.bad() || fb.bad() || na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
    if (na < static_cast<std::streamsize>(ba.size())) return fa.eof() && fb.eof();
  }
}

// One attempt. On one filesystem the file is renamed onto the destination (replacing a file
// there): a module cache of tens of gigabytes then moves in moments instead of being read and
// written whole. Where the rename is refused (another filesystem, or anything else) the file is
// copied, then its source deleted, and that copy's failure is what the retry rule reads. A link
// to a file is always copied: renaming it would move the link, not the file it stands for.
vellora::Result<void> attempt_move(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  if (!fs::exists(fs::status(src, ec)))
    return vellora::Err("Path \"" + path_text(src) + "\" does not exist or you don't have access!");
  if (!is_file(src)) return vellora::Err("Path \"" + path_text(src) + "\" is not a file!");
  if (fs::is_regular_file(fs::symlink_status(src, ec)) && platform::replace_file(src, dst)) return vellora::Ok();
  platform::copy_file_over(src, dst, ec);
  if (ec) return vellora::Err(os_text(ec));
  if (fs::exists(fs::symlink_status(src, ec))) {
    fs::remove(src, ec);
    // Windows refuses to delete a read-only file; the copy is made, so its source may go. Without
    // this every later attempt would fail the same way.
    if (ec && platform::is_read_only(src) && platform::clear_read_only(src)) fs::remove(src, ec);
    if (ec) return vellora::Err(os_text(ec));
  }
  return vellora::Ok();
}

// Clears read-only on the folder and everything in it, so the removal is not refused. Links are
// left alone: clearing through one would change a file outside the tree.
void clear_read_only_tree(const fs::path& dir) {
  if (platform::is_read_only(dir)) platform::clear_read_only(dir);
  // Best effort: what cannot be listed here is for the removal to report.
  auto listed = listing(dir);
  if (!listed) return;
  for (const auto& [rel, kind] : listed.value()) {
    if (kind == platform::EntryKind::Link) continue;
    const fs::path p = dir / rel;
    if (platform::is_read_only(p)) platform::clear_read_only(p);
  }
}

void remove_source(const fs::path& source) {
  for (int failures = 0;;) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(source, ec))) clear_read_only_tree(source);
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
  for (const auto& [rel, kind] : listed.value()) {
    fs::path src = source / rel, dst = destination / rel;
    if (!is_file(src)) continue;
    std::error_code ec;
    auto src_size = fs::file_size(src, ec);
    if (ec) return vellora::Err(os_text(ec));
    fs::file_status dst_status;
    bool moved_before = false;
    if (metadata_readable(dst, dst_status) && fs::is_regular_file(dst_status)) {
      auto dst_size = fs::file_size(dst, ec);
      // Same size is not enough: the source is deleted with the source tree, so it must be the
      // same file.
      moved_before = !ec && dst_size == src_size && same_contents(src, dst);
    }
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
    if (src == dst || !is_file(src)) continue;

    std::error_code ec;
    fs::path parent = dst.parent_path();
    if (!is_dir(parent)) {
      fs::create_directories(parent, ec);
      if (ec) return vellora::Err(os_text(ec));
    }

    for (int attempt = 1;; attempt++) {
      auto r = attempt_move(src, dst);
      if (r.ok()) break;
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
