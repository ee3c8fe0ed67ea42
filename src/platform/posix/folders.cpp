#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/folders.hpp"

namespace vellora_launcher::platform {

namespace fs = std::filesystem;

namespace {

EntryKind kind_from_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// The kind a listing's d_type gives; nothing for DT_UNKNOWN (file systems that do not say), where
// the entry's own metadata must be read.
std::optional<EntryKind> kind_from_type(unsigned char type) {
  switch (type) {
    case DT_LNK: return EntryKind::Link;
    case DT_DIR: return EntryKind::Folder;
    case DT_REG: return EntryKind::File;
    case DT_UNKNOWN: return std::nullopt;
    default: return EntryKind::Other;
  }
}

}  // namespace

EntryKind entry_kind(const fs::path& p, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    ec = last_error();
    return EntryKind::Other;
  }
  return kind_from_mode(st.st_mode);
}

struct FolderListing::State {
  DIR* dir = nullptr;
};

FolderListing::FolderListing(const fs::path& dir) : dir_(dir), state_(std::make_unique<State>()) {
  state_->dir = ::opendir(dir.c_str());
  if (!state_->dir) error_ = last_error();
}

FolderListing::~FolderListing() {
  if (state_->dir) ::closedir(state_->dir);
}

bool FolderListing::is_open() const { return state_->dir != nullptr; }

FolderListing::Step FolderListing::next(FolderEntry& out) {
  if (!state_->dir) return Step::End;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(state_->dir);
    if (!e) {
      if (errno == 0) return Step::End;
      error_ = last_error();
      return Step::Failed;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.path = dir_ / fs::path(std::string(name));
    if (const auto kind = kind_from_type(e->d_type)) {
      out.kind = *kind;
    } else {
      std::error_code ec;
      out.kind = entry_kind(out.path, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) {
        error_ = ec;
        return Step::Failed;
      }
    }
    return Step::Entry;
  }
}

// Descriptors of the folders of a walk: opened one through the other, with O_NOFOLLOW so that a
// link in the place of a folder is refused, never entered.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct OpenFolder::Handle {
  int fd = -1;
  // The folder's identity, kept while the descriptor is let go.
  dev_t dev = 0;
  ino_t ino = 0;
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

OpenFolder::OpenFolder() = default;
OpenFolder::~OpenFolder() = default;
OpenFolder::OpenFolder(OpenFolder&&) noexcept = default;
OpenFolder& OpenFolder::operator=(OpenFolder&&) noexcept = default;

namespace {

// Takes over the folder's descriptor `fd`; `h` stays empty, with `ec`, when its metadata cannot be
// read.
void adopt(int fd, std::unique_ptr<OpenFolder::Handle>& h, std::error_code& ec) {
  h = std::make_unique<OpenFolder::Handle>();
  h->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
    h.reset();
    return;
  }
  h->dev = st.st_dev;
  h->ino = st.st_ino;
}

}  // namespace

OpenFolder OpenFolder::open_path(const fs::path& p, std::error_code& ec) {
  ec.clear();
  OpenFolder out;
  const int fd = ::open(p.empty() ? "." : p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ec = last_error();
    return out;
  }
  adopt(fd, out.h_, ec);
  return out;
}

bool OpenFolder::is_open() const { return h_ && h_->fd >= 0; }

ListedEntry OpenFolder::look_up(const fs::path& name, std::error_code& ec) const {
  ec.clear();
  struct stat st {};
  if (::fstatat(h_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ec = last_error();
    return {name, EntryKind::Other, 0};
  }
  return {name, kind_from_mode(st.st_mode), 0};
}

void OpenFolder::list(std::vector<ListedEntry>& out, std::error_code& ec) const {
  ec.clear();
  // A descriptor of its own for the listing (a duplicate would share the position of this one).
  const int fd = ::openat(h_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    ec = last_error();
    if (fd >= 0) ::close(fd);
    return;
  }
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) ec = last_error();
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry entry{fs::path(std::string(name)), EntryKind::Other, 0};
    if (const auto kind = kind_from_type(e->d_type)) {
      entry.kind = *kind;
    } else {
      std::error_code kec;
      entry = look_up(entry.name, kec);
      if (kec == std::errc::no_such_file_or_directory) continue;
      if (kec) {
        ec = kec;
        break;
      }
    }
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
}

OpenFolder OpenFolder::open_child(const ListedEntry& entry, EntryKind& now, std::error_code& ec) const {
  ec.clear();
  OpenFolder out;
  const int fd = ::openat(h_->fd, entry.name.c_str(), kFolderFlags);
  if (fd >= 0) {
    adopt(fd, out.h_, ec);
    return out;
  }
  if (errno != ELOOP && errno != ENOTDIR) {
    ec = last_error();
    return out;
  }
  now = look_up(entry.name, ec).kind;  // a link now, or a file
  return out;
}

void OpenFolder::remove_child(const ListedEntry& entry, std::error_code& ec) const {
  ec.clear();
  // A folder's name that leads to a link now is refused (ENOTDIR): the link is not what was emptied.
  const auto remove = [&] {
    return ::unlinkat(h_->fd, entry.name.c_str(), entry.kind == EntryKind::Folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
  };
  if (remove()) return;
  ec = last_error();
  // A folder without its owner's write permission keeps its entries from being deleted (by anyone
  // but root), as a read-only folder does on Windows: this folder itself (never anything through a
  // link) is given the permission for the delete, and keeps it, as it is being emptied; when the
  // delete is refused all the same, the permission is taken back.
  struct stat st {};
  if (ec != std::errc::permission_denied || ::fstat(h_->fd, &st) != 0 || (st.st_mode & S_IWUSR) ||
      ::fchmod(h_->fd, (st.st_mode & 07777) | S_IWUSR) != 0)
    return;
  if (remove()) {
    ec.clear();
    return;
  }
  ec = last_error();
  ::fchmod(h_->fd, st.st_mode & 07777);
}

bool OpenFolder::rename_file_to(const fs::path& name, const fs::path& to, std::error_code& ec) const {
  ec.clear();
  if (::renameat(h_->fd, name.c_str(), AT_FDCWD, to.c_str()) == 0) return true;
  ec = last_error();
  return false;
}

int OpenFolder::open_file(const fs::path& name, std::error_code& ec) const {
  ec.clear();
  // Without waiting: a link may lead to a pipe, which is no file and would block the open.
  const int fd = ::openat(h_->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ec = last_error();
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : std::make_error_code(std::errc::invalid_argument);
    ::close(fd);
    return -1;
  }
  return fd;
}

void OpenFolder::park() {
  if (h_ && h_->fd >= 0) {
    ::close(h_->fd);
    h_->fd = -1;
  }
}

void OpenFolder::regain(const OpenFolder& child, std::error_code& ec) {
  ec.clear();
  if (!h_ || h_->fd >= 0) return;
  // ".." of the folder the walk was in is always its parent as it is now: the folder that was let
  // go, unless the child was moved elsewhere meanwhile.
  const int fd = ::openat(child.h_->fd, "..", kFolderFlags);
  if (fd < 0) {
    ec = last_error();
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != h_->dev || st.st_ino != h_->ino) {
    ec = std::error_code(ESTALE, std::generic_category());  // not where it was: moved away
    ::close(fd);
    return;
  }
  h_->fd = fd;
}

}  // namespace vellora_launcher::platform
