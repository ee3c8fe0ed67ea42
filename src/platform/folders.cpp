#include "platform/folders.hpp"

#include <vector>

namespace vellora_launcher::platform {

namespace fs = std::filesystem;

// The attribute bits of Windows' file attributes that decide the kind.
constexpr unsigned long kAttributeDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
constexpr unsigned long kAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

EntryKind kind_from_windows_attributes(unsigned long attributes) {
  if (attributes & kAttributeReparsePoint) return EntryKind::Link;
  if (attributes & kAttributeDirectory) return EntryKind::Folder;
  return EntryKind::File;
}

namespace {

// Both walks below keep the folders they are inside on the heap, one level each, never as nested
// calls: a tree of any depth takes the same few frames of the thread's stack (a Windows thread
// has 1 MiB), and no listing stays open while the walk is below it.
struct Level {
  fs::path dir;
  fs::path rel;  // `dir` relative to the top of the walk
  std::vector<FolderEntry> entries;
  size_t next = 0;
};

// Lists `dir` to its end, as a new innermost level. The entries are collected first: removing
// them while the listing is open would leave what the system lists next to chance. False, with
// `ec`, when the folder cannot be opened or listed to its end.
bool enter(std::vector<Level>& levels, const fs::path& dir, fs::path rel, std::error_code& ec) {
  Level level{dir, std::move(rel), {}, 0};
  FolderListing listing(dir);
  if (!listing.is_open()) {
    ec = listing.error();
    return false;
  }
  FolderEntry e;
  for (FolderListing::Step step; (step = listing.next(e)) != FolderListing::Step::End;) {
    if (step == FolderListing::Step::Failed) {
      ec = listing.error();
      return false;
    }
    level.entries.push_back(e);
  }
  levels.push_back(std::move(level));
  return true;
}

}  // namespace

void walk_tree(const fs::path& dir, const std::function<void(const fs::path&, EntryKind)>& each, std::error_code& ec,
               fs::path& failed) {
  ec.clear();
  std::vector<Level> levels;
  if (!enter(levels, dir, {}, ec)) {
    failed = dir;
    return;
  }
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    const FolderEntry e = level.entries[level.next++];
    fs::path rel = level.rel.empty() ? e.path.filename() : level.rel / e.path.filename();
    each(rel, e.kind);
    if (e.kind == EntryKind::Folder && !enter(levels, e.path, std::move(rel), ec)) {
      failed = e.path;
      return;
    }
  }
}

void remove_tree(const fs::path& p, std::error_code& ec) {
  ec.clear();
  std::vector<Level> levels;
  // Removes a file or a link at once, or enters a folder. False on a failure, in `ec`.
  const auto take = [&](const fs::path& path) {
    const EntryKind kind = entry_kind(path, ec);
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory) return false;
      ec.clear();
      return true;
    }
    if (kind == EntryKind::Folder) return enter(levels, path, {}, ec);
    remove_entry(path, kind, ec);
    return !ec;
  };
  if (!take(p)) return;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      remove_entry(level.dir, EntryKind::Folder, ec);
      if (ec) return;
      levels.pop_back();
      continue;
    }
    const FolderEntry e = level.entries[level.next++];
    if (e.kind == EntryKind::Folder) {
      if (!take(e.path)) return;
    } else {
      remove_entry(e.path, e.kind, ec);
      if (ec) return;
    }
  }
}

}  // namespace vellora_launcher::platform
