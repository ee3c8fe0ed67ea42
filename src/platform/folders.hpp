// Folders listed, walked and removed without ever following a link. This toolchain's
// std::filesystem on Windows reports what a link points at (symlink_status and is_symlink never see
// a link there), so its remove_all descends into a junction or a symbolic link and deletes what it
// points at, outside the tree. These read each entry itself: on Windows a reparse point
// (FILE_ATTRIBUTE_REPARSE_POINT: junctions, symbolic links and the like) is a link; on Linux a
// symbolic link is, as std::filesystem has it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace vellora_launcher::platform {

enum class EntryKind { File, Folder, Link, Other };

// The kind of `p` itself, a link not followed. `ec` holds why it could not be read (a missing
// entry included).
EntryKind entry_kind(const std::filesystem::path& p, std::error_code& ec);

// Which kind a reparse point's attributes make an entry on Windows (a link, whatever else the
// attributes say). Applied to GetFileAttributesW's answer and the listing's; on every system, so
// the rule can be checked where the system makes no links.
EntryKind kind_from_windows_attributes(unsigned long attributes);

struct FolderEntry {
  std::filesystem::path path;  // the folder's path joined with the entry's name
  EntryKind kind = EntryKind::Other;
};

// One folder's entries, one step at a time, in the order the system lists them ("." and ".."
// left out).
class FolderListing {
 public:
  explicit FolderListing(const std::filesystem::path& dir);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // False when the folder could not be opened; error() says why.
  bool is_open() const;

  enum class Step { Entry, End, Failed };
  // The next entry. Failed when this step of the listing failed (error() says why), which leaves
  // the listing open: the caller decides whether to take the next step or give up.
  Step next(FolderEntry& out);
  const std::error_code& error() const { return error_; }

  struct State;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<State> state_;
  std::error_code error_;
};

// Calls `each` for every entry below `dir` with its path relative to `dir` and its kind, depth
// first, each folder before its contents; links are reported and never followed. Stops at the
// first folder that cannot be opened or listed to its end: `ec` holds its error and `failed` names
// it.
void walk_tree(const std::filesystem::path& dir,
               const std::function<void(const std::filesystem::path& rel, EntryKind kind)>& each, std::error_code& ec,
               std::filesystem::path& failed);

// Removes one entry of the kind `kind` that has nothing below it: a file, a link (never what it
// points at) or an empty folder. Nothing at `p` is no failure. A read-only entry goes too: on
// Windows, which refuses to delete one, its read-only attribute is cleared first (on the entry
// itself, never through a link).
void remove_entry(const std::filesystem::path& p, EntryKind kind, std::error_code& ec);

// Removes `p` and everything below it; a link, `p` itself or anywhere below it, is removed as the
// link, and what it points at stays. Nothing at `p` is no failure. Stops at the first entry that
// cannot be removed, with `ec` holding why (what was removed before stays removed).
void remove_tree(const std::filesystem::path& p, std::error_code& ec);

}  // namespace vellora_launcher::platform
