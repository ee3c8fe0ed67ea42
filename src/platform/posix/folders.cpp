#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    switch (e->d_type) {
      case DT_LNK: out.kind = EntryKind::Link; break;
      case DT_DIR: out.kind = EntryKind::Folder; break;
      case DT_REG: out.kind = EntryKind::File; break;
      case DT_UNKNOWN: {
        // File systems that do not say: the entry's own metadata.
        std::error_code ec;
        out.kind = entry_kind(out.path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
          error_ = ec;
          return Step::Failed;
        }
        break;
      }
      default: out.kind = EntryKind::Other; break;
    }
    return Step::Entry;
  }
}

void remove_entry(const fs::path& p, EntryKind kind, std::error_code& ec) {
  ec.clear();
  const int r = kind == EntryKind::Folder ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
  if (r != 0 && errno != ENOENT) ec = last_error();
}

}  // namespace vellora_launcher::platform
