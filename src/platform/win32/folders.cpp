#include <windows.h>
#include <winternl.h>
#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/file_io.hpp"
#include "platform/folders.hpp"

// ntdll's listing of a folder by handle, which mingw-w64's user-mode headers leave out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                              PIO_STATUS_BLOCK io, PVOID info, ULONG length,
                                              FILE_INFORMATION_CLASS info_class, BOOLEAN single_entry,
                                              PUNICODE_STRING file_name, BOOLEAN restart_scan);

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

// Folders held open by handle. Each entry is opened through its folder's handle (the handle as the
// root of a relative name, which NtCreateFile has and CreateFileW has not), with
// FILE_OPEN_REPARSE_POINT: a junction or a symbolic link is opened as itself, seen by its
// attributes, removed as the link and never entered. Some systems open what a link points at in
// spite of that flag (Wine does, and reports no reparse point on the handle it gives); there the
// file id that the folder's listing gave is compared with the one of the handle, so an entry that
// was replaced after the listing is not taken for the one that was listed.

namespace {

constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);   // STATUS_NO_MORE_FILES
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);  // STATUS_NOT_A_DIRECTORY
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);     // STATUS_NO_SUCH_FILE
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr ULONG kFileRenameInformation = 10;

std::error_code from_code(DWORD code) {
  return is_gone(code) ? std::make_error_code(std::errc::no_such_file_or_directory)
                       : std::error_code(static_cast<int>(code), std::system_category());
}
std::error_code from_status(NTSTATUS st) { return from_code(::RtlNtStatusToDosError(st)); }

// `name` opened through the folder `root` ("" opens `root` itself anew).
NTSTATUS open_relative(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG options, HANDLE& out,
                       bool as_link = true) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(name.c_str());
  u.Length = u.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  out = nullptr;
  const NTSTATUS st = ::NtCreateFile(&out, access | SYNCHRONIZE, &oa, &io, nullptr, 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                     options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                                         (as_link ? FILE_OPEN_REPARSE_POINT : 0),
                                     nullptr, 0);
  if (st < 0) out = nullptr;
  return st;
}

struct Closer {
  HANDLE h;
  ~Closer() {
    if (h) ::CloseHandle(h);
  }
};

// The attributes of an open entry; false when they cannot be read.
bool attributes_of(HANDLE h, DWORD& attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  attributes = tag.FileAttributes;
  return true;
}

// The file id of an open entry (0 when the system gives none).
std::uint64_t id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return 0;
  return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The path by which the system names the open entry `h`, or "" when it gives none.
std::wstring named_path(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return L"";
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n + 1);
  }
}

// Whether the system names the open entry `h` as `name` in the folder `dir`. Wine carries out a
// rename, and the delete of an entry opened for deleting, on the path it resolved when the entry
// was opened: through a link, also one that has taken the place of a folder of the path since
// the folder was opened. Such an entry is named elsewhere, and is not acted on. Where the system
// names no path for the entry or the folder, the handle is all there is to go by.
bool named_in(HANDLE h, HANDLE dir, const std::wstring& name) {
  const std::wstring entry = named_path(h), folder = named_path(dir);
  if (entry.empty() || folder.empty()) return true;
  const bool sep = folder.back() == L'\\';
  const std::wstring expected = folder + (sep ? L"" : L"\\") + name;
  return ::CompareStringOrdinal(entry.c_str(), static_cast<int>(entry.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

ListedEntry from_info(const FILE_ID_BOTH_DIR_INFO& e) {
  return {fs::path(std::wstring(e.FileName, e.FileNameLength / sizeof(wchar_t))), kind_from_windows_attributes(e.FileAttributes),
          static_cast<std::uint64_t>(e.FileId.QuadPart)};
}

// The entries of the folder `dir` (all of them, or the one that `name` names), from a handle of its
// own: a listing's name pattern is fixed by its first query of a handle.
void query(HANDLE dir, const std::wstring* name, std::vector<ListedEntry>& out, std::error_code& ec) {
  HANDLE h = nullptr;
  NTSTATUS st = open_relative(dir, L"", FILE_LIST_DIRECTORY, FILE_DIRECTORY_FILE, h);
  if (st < 0) {
    ec = from_status(st);
    return;
  }
  Closer closer{h};
  UNICODE_STRING pattern{};
  if (name) {
    pattern.Buffer = const_cast<PWSTR>(name->c_str());
    pattern.Length = pattern.MaximumLength = static_cast<USHORT>(name->size() * sizeof(wchar_t));
  }
  std::vector<LONGLONG> buf(64 * 1024 / sizeof(LONGLONG));  // 8-byte aligned, as the entries are
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    st = ::NtQueryDirectoryFile(h, nullptr, nullptr, nullptr, &io, buf.data(), static_cast<ULONG>(buf.size() * sizeof(LONGLONG)),
                                static_cast<FILE_INFORMATION_CLASS>(kFileIdBothDirectoryInformation), FALSE,
                                name ? &pattern : nullptr, first);
    if (st == kNoMoreFiles || (name && st == kNoSuchFile)) return;
    if (st < 0) {
      ec = from_status(st);
      return;
    }
    const char* at = reinterpret_cast<const char*>(buf.data());
    while (true) {
      const auto& e = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      ListedEntry entry = from_info(e);
      if (entry.name != L"." && entry.name != L"..") out.push_back(std::move(entry));
      if (!e.NextEntryOffset) break;
      at += e.NextEntryOffset;
    }
  }
}

}  // namespace

struct OpenFolder::Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h) ::CloseHandle(h);
  }
};

OpenFolder::OpenFolder() = default;
OpenFolder::~OpenFolder() = default;
OpenFolder::OpenFolder(OpenFolder&&) noexcept = default;
OpenFolder& OpenFolder::operator=(OpenFolder&&) noexcept = default;

OpenFolder OpenFolder::open_path(const fs::path& p, std::error_code& ec) {
  ec.clear();
  OpenFolder out;
  const HANDLE h = ::CreateFileW(p.empty() ? L"." : p.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = from_code(::GetLastError());
    return out;
  }
  out.h_ = std::make_unique<Handle>();
  out.h_->h = h;
  DWORD a = 0;
  if (!attributes_of(h, a) || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    ec = std::error_code(ERROR_DIRECTORY, std::system_category());
    out.h_.reset();
  }
  return out;
}

bool OpenFolder::is_open() const { return h_ && h_->h; }

ListedEntry OpenFolder::look_up(const fs::path& name, std::error_code& ec) const {
  ec.clear();
  std::vector<ListedEntry> found;
  const std::wstring n = name.wstring();
  // A pattern with wildcards would match other names: such a name is no entry's.
  if (n.find_first_of(L"*?<>\"") == std::wstring::npos) query(h_->h, &n, found, ec);
  if (!ec && found.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return {name, EntryKind::Other, 0};
  return found.front();
}

void OpenFolder::list(std::vector<ListedEntry>& out, std::error_code& ec) const {
  ec.clear();
  query(h_->h, nullptr, out, ec);
}

OpenFolder OpenFolder::open_child(const ListedEntry& entry, EntryKind& now, std::error_code& ec) const {
  ec.clear();
  OpenFolder out;
  HANDLE h = nullptr;
  const NTSTATUS st = open_relative(h_->h, entry.name.wstring(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                    FILE_DIRECTORY_FILE, h);
  if (st == kNotADirectory) {
    now = look_up(entry.name, ec).kind;
    return out;
  }
  if (st < 0) {
    ec = from_status(st);
    return out;
  }
  DWORD a = 0;
  if (!attributes_of(h, a)) {
    ec = from_code(::GetLastError());
    ::CloseHandle(h);
    return out;
  }
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) || (entry.id != 0 && id_of(h) != entry.id)) {
    // A link in the folder's place, or another entry than the one listed (on a system that opened
    // what a link points at).
    ::CloseHandle(h);
    now = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link : look_up(entry.name, ec).kind;
    if (now == EntryKind::Folder) now = EntryKind::Other;  // not the folder that was listed
    return out;
  }
  out.h_ = std::make_unique<Handle>();
  out.h_->h = h;
  return out;
}

namespace {

// Deletes the open entry `h`, whose attributes are `attributes`. Windows refuses to delete a
// read-only entry (NTFS a read-only folder too): its read-only attribute is cleared through the
// same handle, and put back when the delete is refused all the same. The attribute belongs to the
// file, not to one of its names: a file with other names (hard links, outside the tree as well)
// gets it back once this name is on its way out, so that the file stays as it was under them.
bool delete_open_entry(HANDLE h, DWORD attributes) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED || !(attributes & FILE_ATTRIBUTE_READONLY)) return false;
  const DWORD code = ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool other_names = ::GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1;
  if (!set_attributes(h, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    ::SetLastError(code);
    return false;
  }
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    if (other_names) set_attributes(h, attributes);
    return true;
  }
  const DWORD refused = ::GetLastError();
  set_attributes(h, attributes);
  ::SetLastError(refused);
  return false;
}

}  // namespace

void OpenFolder::remove_child(const ListedEntry& entry, std::error_code& ec) const {
  ec.clear();
  const ULONG options = entry.kind == EntryKind::Folder ? FILE_DIRECTORY_FILE
                        : entry.kind == EntryKind::Link ? 0
                                                        : FILE_NON_DIRECTORY_FILE;
  const std::wstring name = entry.name.wstring();
  HANDLE h = nullptr;
  // The right to change attributes is for a read-only entry; where it is not granted, the
  // delete is tried without.
  NTSTATUS st = open_relative(h_->h, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, options, h);
  if (st < 0 && ::RtlNtStatusToDosError(st) == ERROR_ACCESS_DENIED)
    st = open_relative(h_->h, name, DELETE | FILE_READ_ATTRIBUTES, options, h);
  if (st < 0) {
    ec = from_status(st);
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    return;
  }
  Closer closer{h};
  DWORD a = 0;
  if (!attributes_of(h, a)) {
    ec = from_code(::GetLastError());
    return;
  }
  // A link opened as what it points at would delete that: refused. So is another entry than the
  // one listed (a link to a file, opened so, or a swap since the listing). An entry that has
  // become a link since is opened as the link, and goes as one.
  if (entry.kind == EntryKind::Link && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ec = std::error_code(ERROR_NOT_A_REPARSE_POINT, std::system_category());
    return;
  }
  if ((entry.kind != EntryKind::Link && !(a & FILE_ATTRIBUTE_REPARSE_POINT) && entry.id != 0 && id_of(h) != entry.id) ||
      !named_in(h, h_->h, name)) {
    ec = std::error_code(ERROR_FILE_INVALID, std::system_category());
    return;
  }
  if (!delete_open_entry(h, a)) ec = from_code(::GetLastError());
}

bool OpenFolder::rename_file_to(const fs::path& name, const fs::path& to, std::error_code& ec) const {
  ec.clear();
  HANDLE h = nullptr;
  NTSTATUS st = open_relative(h_->h, name.wstring(), DELETE | FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE, h);
  if (st < 0) {
    ec = from_status(st);
    return false;
  }
  Closer closer{h};
  DWORD a = 0;
  if (!attributes_of(h, a) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {  // only a plain file moves so
    ec = std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
    return false;
  }
  if (!named_in(h, h_->h, name.wstring())) {
    ec = std::error_code(ERROR_FILE_INVALID, std::system_category());
    return false;
  }
  UNICODE_STRING nt{};
  if (!::RtlDosPathNameToNtPathName_U(to.c_str(), &nt, nullptr, nullptr)) {
    ec = std::error_code(ERROR_INVALID_NAME, std::system_category());
    return false;
  }
  std::vector<char> buf(offsetof(FILE_RENAME_INFORMATION, FileName) + nt.Length + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = nt.Length;
  std::memcpy(info->FileName, nt.Buffer, nt.Length);
  ::RtlFreeUnicodeString(&nt);
  IO_STATUS_BLOCK io{};
  st = ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(buf.size()), static_cast<FILE_INFORMATION_CLASS>(kFileRenameInformation));
  if (st < 0) {
    ec = from_status(st);
    return false;
  }
  return true;
}

int OpenFolder::open_file(const fs::path& name, std::error_code& ec) const {
  ec.clear();
  HANDLE h = nullptr;
  const NTSTATUS st = open_relative(h_->h, name.wstring(), FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                    FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, h, false);
  if (st < 0) {
    ec = from_status(st);
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT | _O_RDONLY);
  if (fd < 0) {
    ::CloseHandle(h);
    ec = std::make_error_code(std::errc::too_many_files_open);
  }
  return fd;
}

void OpenFolder::park() {}

void OpenFolder::regain(const OpenFolder&, std::error_code& ec) { ec.clear(); }

}  // namespace vellora_launcher::platform
