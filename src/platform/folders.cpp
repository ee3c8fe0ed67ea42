#include "platform/folders.hpp"

#include <unistd.h>

#include <vector>

#include "platform/file_io.hpp"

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

namespace folder_hooks {
std::function<void(const fs::path&, TreeStep)> at_step;
}  // namespace folder_hooks

namespace {

void reached(const fs::path& p, TreeStep step) {
  if (folder_hooks::at_step) folder_hooks::at_step(p, step);
}

// Both walks below keep the folders they are inside on the heap, one level each, never as nested
// calls: a tree of any depth takes the same few frames of the thread's stack (a Windows thread
// has 1 MiB). A level's folder is held open while the walk is in it; its entries are listed to
// their end first (removing them while the listing is open would leave what the system lists next
// to chance), and no listing stays open while the walk is below it.
struct Level {
  OpenFolder folder;
  ListedEntry self;  // the folder as its parent listed it
  fs::path path;     // the top joined with the folder's place below it
  fs::path rel;      // the folder's place below the top ("" for the top)
  std::vector<ListedEntry> entries;
  size_t next = 0;
};

// How many folders of the path from the top down stay open at most. Below that depth a folder is
// let go while the walk is below it (see OpenFolder::park): a tree of any depth then holds no more
// than this many descriptors, and a tree within it is gone through with every folder held.
constexpr size_t kFoldersHeld = 64;

// The folder that holds the top of a removal, and the top's name in it.
struct Top {
  fs::path parent, name;
};
Top split_top(const fs::path& p) {
  fs::path q = p.has_filename() ? p : p.parent_path();  // "dir/" names dir
  return {q.parent_path(), q.filename()};
}

}  // namespace

void OpenFolder::copy_file_to(const fs::path& name, const fs::path& to, std::error_code& ec) const {
  const int in = open_file(name, ec);
  if (in < 0) return;
  copy_open_file_over(in, to, ec);
  ::close(in);
}

void walk_tree(const fs::path& dir, const std::function<void(const fs::path&, EntryKind)>& each, std::error_code& ec,
               fs::path& failed) {
  ec.clear();
  std::vector<Level> levels;
  const auto fail = [&](const fs::path& p) { failed = p; };
  // The top is the caller's folder, as its path leads; below it nothing is reached through a link.
  OpenFolder top = OpenFolder::open_path(dir, ec);
  if (ec) return fail(dir);
  levels.push_back(Level{std::move(top), {}, dir, {}, {}, 0});
  levels.back().folder.list(levels.back().entries, ec);
  if (ec) return fail(dir);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      if (levels.size() > 1) {
        Level& parent = levels[levels.size() - 2];
        parent.folder.regain(level.folder, ec);
        if (ec) return fail(parent.path);
      }
      levels.pop_back();
      continue;
    }
    const ListedEntry e = level.entries[level.next++];
    fs::path rel = level.rel.empty() ? e.name : level.rel / e.name;
    if (e.kind != EntryKind::Folder) {
      each(rel, e.kind);
      continue;
    }
    const fs::path path = level.path / e.name;
    reached(path, TreeStep::Entering);
    EntryKind now = EntryKind::Other;
    OpenFolder child = level.folder.open_child(e, now, ec);
    if (ec) return fail(path);
    if (!child.is_open()) {  // no longer the folder that was listed
      each(rel, now);
      continue;
    }
    each(rel, EntryKind::Folder);
    Level inner{std::move(child), e, path, std::move(rel), {}, 0};
    inner.folder.list(inner.entries, ec);
    if (ec) return fail(path);
    if (levels.size() >= kFoldersHeld) level.folder.park();
    levels.push_back(std::move(inner));
  }
}

void remove_tree(const fs::path& p, std::error_code& ec) {
  ec.clear();
  const Top top = split_top(p);
  if (top.name.empty() || top.name == "." || top.name == "..") {
    ec = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  const auto gone = [&] {
    if (ec != std::errc::no_such_file_or_directory) return false;
    ec.clear();
    return true;
  };
  OpenFolder base = OpenFolder::open_path(top.parent, ec);
  if (ec) {
    gone();
    return;
  }
  const ListedEntry first = base.look_up(top.name, ec);
  if (ec) {
    gone();
    return;
  }
  std::vector<Level> levels;
  // Removes a file or a link of `parent` at once, or opens a folder as a new innermost level. False
  // on a failure, in `ec`.
  const auto take = [&](OpenFolder& parent, const ListedEntry& e, const fs::path& path) {
    ListedEntry doomed = e;
    if (e.kind == EntryKind::Folder) {
      reached(path, TreeStep::Entering);
      EntryKind now = EntryKind::Other;
      OpenFolder folder = parent.open_child(e, now, ec);
      if (ec) return gone();
      if (folder.is_open()) {
        Level level{std::move(folder), e, path, {}, {}, 0};
        level.folder.list(level.entries, ec);
        if (ec) return false;
        if (levels.size() >= kFoldersHeld) parent.park();
        levels.push_back(std::move(level));
        return true;
      }
      // Replaced since it was listed: removed as what is there now, a link as the link. A folder
      // again would be a tree that keeps changing under the removal.
      doomed = parent.look_up(e.name, ec);
      if (ec) return gone();
      if (doomed.kind == EntryKind::Folder) {
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
      }
    }
    parent.remove_child(doomed, ec);
    if (ec) return false;
    reached(path, TreeStep::Removed);
    return true;
  };
  if (!take(base, first, p)) return;
  while (!levels.empty()) {
    Level& level = levels.back();
    OpenFolder& parent = levels.size() > 1 ? levels[levels.size() - 2].folder : base;
    if (level.next < level.entries.size()) {
      const ListedEntry e = level.entries[level.next++];
      if (!take(level.folder, e, level.path / e.name)) return;
      continue;
    }
    parent.regain(level.folder, ec);
    if (ec) return;
    const ListedEntry self = level.self;
    const fs::path path = level.path;
    levels.pop_back();  // closed first: Windows deletes a folder when its last handle closes
    parent.remove_child(self, ec);
    if (ec) return;
    reached(path, TreeStep::Removed);
  }
}

}  // namespace vellora_launcher::platform
