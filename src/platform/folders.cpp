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

bool walk_below(const fs::path& dir, const fs::path& rel,
                const std::function<void(const fs::path&, EntryKind)>& each, std::error_code& ec, fs::path& failed) {
  FolderListing listing(dir);
  if (!listing.is_open()) {
    ec = listing.error();
    failed = dir;
    return false;
  }
  FolderEntry e;
  while (true) {
    const auto step = listing.next(e);
    if (step == FolderListing::Step::End) return true;
    if (step == FolderListing::Step::Failed) {
      ec = listing.error();
      failed = dir;
      return false;
    }
    const fs::path entry_rel = rel.empty() ? e.path.filename() : rel / e.path.filename();
    each(entry_rel, e.kind);
    if (e.kind == EntryKind::Folder && !walk_below(e.path, entry_rel, each, ec, failed)) return false;
  }
}

}  // namespace

void walk_tree(const fs::path& dir, const std::function<void(const fs::path&, EntryKind)>& each, std::error_code& ec,
               fs::path& failed) {
  ec.clear();
  walk_below(dir, {}, each, ec, failed);
}

void remove_tree(const fs::path& p, std::error_code& ec) {
  ec.clear();
  const EntryKind kind = entry_kind(p, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    return;
  }
  if (kind == EntryKind::Folder) {
    // The folder's entries are collected first: removing them while the listing is open would
    // leave what the system lists next to chance.
    std::vector<FolderEntry> entries;
    {
      FolderListing listing(p);
      if (!listing.is_open()) {
        ec = listing.error();
        return;
      }
      FolderEntry e;
      for (FolderListing::Step step; (step = listing.next(e)) != FolderListing::Step::End;) {
        if (step == FolderListing::Step::Failed) {
          ec = listing.error();
          return;
        }
        entries.push_back(e);
      }
    }
    for (const FolderEntry& e : entries) {
      if (e.kind == EntryKind::Folder) remove_tree(e.path, ec);
      else remove_entry(e.path, e.kind, ec);
      if (ec) return;
    }
  }
  remove_entry(p, kind, ec);
}

}  // namespace vellora_launcher::platform
