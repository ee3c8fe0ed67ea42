#include <windows.h>

#include "platform/folders.hpp"

namespace vellora_launcher::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

bool is_gone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

EntryKind entry_kind(const fs::path& p, std::error_code& ec) {
  ec.clear();
  // The attributes of the entry itself: for a link, the link's own.
  const DWORD a = ::GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    ec = is_gone(code) ? std::make_error_code(std::errc::no_such_file_or_directory)
                       : std::error_code(static_cast<int>(code), std::system_category());
    return EntryKind::Other;
  }
  return kind_from_windows_attributes(a);
}

struct FolderListing::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool first_pending = false;  // `data` holds the first entry, not yet handed out
};

FolderListing::FolderListing(const fs::path& dir) : dir_(dir), state_(std::make_unique<State>()) {
  const std::wstring pattern = (dir / L"*").wstring();
  state_->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state_->data, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
  if (state_->find == INVALID_HANDLE_VALUE) error_ = last_error();
  else state_->first_pending = true;
}

FolderListing::~FolderListing() {
  if (state_->find != INVALID_HANDLE_VALUE) ::FindClose(state_->find);
}

bool FolderListing::is_open() const { return state_->find != INVALID_HANDLE_VALUE; }

FolderListing::Step FolderListing::next(FolderEntry& out) {
  if (state_->find == INVALID_HANDLE_VALUE) return Step::End;
  while (true) {
    if (state_->first_pending) {
      state_->first_pending = false;
    } else if (!::FindNextFileW(state_->find, &state_->data)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return Step::End;
      error_ = last_error();
      return Step::Failed;
    }
    const std::wstring_view name = state_->data.cFileName;
    if (name == L"." || name == L"..") continue;
    out.path = dir_ / fs::path(std::wstring(name));
    out.kind = kind_from_windows_attributes(state_->data.dwFileAttributes);
    return Step::Entry;
  }
}

void remove_entry(const fs::path& p, EntryKind kind, std::error_code& ec) {
  ec.clear();
  bool folder = kind == EntryKind::Folder;
  if (kind == EntryKind::Link) {
    // A link to a folder (a junction, a folder symbolic link) is removed as a folder, which
    // removes the link alone; a link to a file as a file.
    const DWORD a = ::GetFileAttributesW(p.c_str());
    folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }
  const BOOL done = folder ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str());
  if (!done && !is_gone(::GetLastError())) ec = last_error();
}

}  // namespace vellora_launcher::platform
