#include <windows.h>

#include "platform/folders.hpp"

namespace vellora_launcher::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

bool is_gone(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// The attributes that FileBasicInfo may set (the others, such as the folder and reparse-point
// bits, are the entry's nature, not settings).
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool set_attributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO info{};  // times of 0 stay as they are
  info.FileAttributes = (attributes & kSettableAttributes) ? (attributes & kSettableAttributes) : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// Windows refuses to delete a read-only file (and NTFS a read-only folder) with "access denied".
// Such an entry is opened itself, a link as the link (never what it points at), its read-only
// attribute cleared and the entry deleted through that handle; when the delete is refused all the
// same, the attribute goes back. True when the entry is deleted.
bool delete_read_only(const fs::path& p, bool link) {
  HANDLE h = ::CreateFileW(p.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool deleted = false;
  FILE_BASIC_INFO info{};
  // A system that opens what a link points at in spite of the flag (Wine does) gives a handle
  // without the reparse-point attribute: that entry is not ours to change.
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info) &&
      (info.FileAttributes & FILE_ATTRIBUTE_READONLY) && link == ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) &&
      set_attributes(h, info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    deleted = ::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    if (!deleted) set_attributes(h, info.FileAttributes);
  }
  ::CloseHandle(h);
  return deleted;
}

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
  if (folder ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str())) return;
  const DWORD code = ::GetLastError();
  if (is_gone(code)) return;
  if (code == ERROR_ACCESS_DENIED && delete_read_only(p, kind == EntryKind::Link)) return;
  ec = std::error_code(static_cast<int>(code), std::system_category());
}

}  // namespace vellora_launcher::platform
