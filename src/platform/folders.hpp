// Folders listed, walked and removed without ever following a link. This toolchain's
// std::filesystem on Windows reports what a link points at (symlink_status and is_symlink never see
// a link there), so its remove_all descends into a junction or a symbolic link and deletes what it
// points at, outside the tree. These read each entry itself: on Windows a reparse point
// (FILE_ATTRIBUTE_REPARSE_POINT: junctions, symbolic links and the like) is a link; on Linux a
// symbolic link is, as std::filesystem has it. The walk and the removal go from open folder to
// open folder (OpenFolder below), never by a path from the top, so a folder that is replaced by a
// link while they run does not lead them outside the tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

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

// What a listing says of one entry of a folder.
struct ListedEntry {
  std::filesystem::path name;  // the entry's name in its folder
  EntryKind kind = EntryKind::Other;
  // What the system identifies the entry by, where its listing says (Windows' file id): an open of
  // the name is checked to reach the entry that was listed. 0 where the listing says nothing.
  std::uint64_t id = 0;
};

// A folder held open. What is done through it by name (looking an entry up, opening a folder in
// it, listing it, removing or renaming an entry) happens in this very folder, wherever its path
// leads by then: a folder that is moved away, or replaced by a link, after it was opened is not
// followed to where its path leads now. Walks and removals go from folder to folder this way, each
// child opened through its parent and never through a link, so nothing outside the tree they
// started at is listed, changed or deleted, whatever is swapped in the tree while they run.
class OpenFolder {
 public:
  OpenFolder();
  ~OpenFolder();
  OpenFolder(OpenFolder&&) noexcept;
  OpenFolder& operator=(OpenFolder&&) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // The folder at `p`, its path followed as it stands (a link in it included): the folder that holds
  // the top of a walk or a removal. "" opens the working folder.
  static OpenFolder open_path(const std::filesystem::path& p, std::error_code& ec);

  bool is_open() const;

  // The entry `name` of this folder as it is now, a link not followed; no_such_file_or_directory
  // when there is none.
  ListedEntry look_up(const std::filesystem::path& name, std::error_code& ec) const;

  // Every entry of the folder, in the order the system lists them ("." and ".." left out).
  void list(std::vector<ListedEntry>& out, std::error_code& ec) const;

  // The folder `entry` (as listed or looked up here) opened through this folder. When the name no
  // longer leads to that folder (it is a link now, a file, or another entry than the one listed)
  // the result is not open, `now` says what is there and `ec` stays clear: a link is never entered.
  OpenFolder open_child(const ListedEntry& entry, EntryKind& now, std::error_code& ec) const;

  // Removes `entry` of this folder, which has nothing below it: a file, a link (never what it
  // points at) or an empty folder. Nothing there is no failure. A read-only entry goes too: on
  // Windows, which refuses to delete one, its read-only attribute is cleared first (on the entry
  // itself, never through a link); on Linux this folder, when it lacks its owner's write
  // permission, is given it. Where the system would delete something else through the entry's
  // handle (Wine: what a link points at, or what a path that changed since names), the entry is
  // left alone and `ec` says so.
  void remove_child(const ListedEntry& entry, std::error_code& ec) const;

  // A descriptor for reading the file `name` of this folder (read_at and file_size of file_io.hpp
  // take it; ::close ends it). A link is followed: a link to a file counts as the file. -1 with
  // `ec` when it cannot be opened or is no file.
  int open_file(const std::filesystem::path& name, std::error_code& ec) const;

  // Renames the plain file `name` of this folder onto the path `to`, replacing a file there. False
  // with `ec` when it is refused (another volume among others).
  bool rename_file_to(const std::filesystem::path& name, const std::filesystem::path& to, std::error_code& ec) const;

  // Copies the file `name` of this folder onto the path `to`, replacing a file there, with its
  // permissions (Linux) or attributes (Windows). A link at `name` is followed: a link to a file
  // counts as the file.
  void copy_file_to(const std::filesystem::path& name, const std::filesystem::path& to, std::error_code& ec) const;

  // A walk deep below this folder lets go of its descriptor while it is below (Linux: a tree of any
  // depth holds no more than a bounded number), keeping what identifies the folder; `regain` opens
  // it again from a child's ".." and fails when that is no longer this folder (the child was moved
  // elsewhere while the walk was in it). On Windows the handle is kept (a handle costs little
  // there, and no name leads upward), and both do nothing.
  void park();
  void regain(const OpenFolder& child, std::error_code& ec);

  struct Handle;

 private:
  std::unique_ptr<Handle> h_;
};

// The steps at which a walk or a removal lets the tests in, to change the tree at a known point.
enum class TreeStep {
  Entering,  // a folder of the tree is about to be opened (after its parent was listed)
  Removed,   // an entry of the tree was removed (by the folder move: moved out of its source)
};
namespace folder_hooks {
// Called, when set, with the path of the entry (the top joined with its place in the tree).
extern std::function<void(const std::filesystem::path&, TreeStep)> at_step;
}  // namespace folder_hooks

// Calls `each` for every entry below `dir` with its path relative to `dir` and its kind, depth
// first, each folder before its contents; links are reported and never followed, also a folder
// that became a link after its parent was listed (reported as what it is then). Stops at the first
// folder that cannot be opened or listed to its end: `ec` holds its error and `failed` names it.
void walk_tree(const std::filesystem::path& dir,
               const std::function<void(const std::filesystem::path& rel, EntryKind kind)>& each, std::error_code& ec,
               std::filesystem::path& failed);

// Removes `p` and everything below it; a link, `p` itself or anywhere below it, is removed as the
// link, and what it points at stays. Nothing at `p` is no failure. Stops at the first entry that
// cannot be removed, with `ec` holding why (what was removed before stays removed).
void remove_tree(const std::filesystem::path& p, std::error_code& ec);

}  // namespace vellora_launcher::platform
