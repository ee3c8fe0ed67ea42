#include <windows.h>
#include <aclapi.h>

#include <cstring>
#include <vector>

#include "common/utf8_path.hpp"
#include "platform/data_root.hpp"
#include "platform/os_error.hpp"
#include "platform/win32/protected_list.hpp"

namespace vellora_launcher::platform {

namespace {

// The data root's access list, and who counts as this account for its owner.
class DataRootAccess : public win32::ProtectedList {
 public:
  bool build() { return ProtectedList::build({.users_read = true, .inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE}); }
  // This account, or the owner it gives what it makes (the Administrators group when elevated).
  bool is_this_account(PSID owner) {
    return owner && (::EqualSid(owner, user()) || ::EqualSid(owner, default_owner()));
  }
  // Whether `dacl`, protected or not, is already this list, entry for entry.
  bool is_this_list(PACL dacl, bool is_protected) {
    if (!is_protected || !dacl || dacl->AceCount != acl()->AceCount) return false;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
      void *have = nullptr, *want = nullptr;
      if (!::GetAce(dacl, i, &have) || !::GetAce(acl(), i, &want)) return false;
      const auto size = static_cast<ACE_HEADER*>(want)->AceSize;
      if (static_cast<ACE_HEADER*>(have)->AceSize != size || std::memcmp(have, want, size) != 0) return false;
    }
    return true;
  }
};

std::error_code windows_error(DWORD error) { return {static_cast<int>(error), std::system_category()}; }

// The folder that is already at `root`, opened itself (a link is not followed) to read its
// owner and list and, when this account may, to set the list.
HANDLE open_existing(const std::filesystem::path& root) {
  for (DWORD access : {static_cast<DWORD>(READ_CONTROL | WRITE_DAC), static_cast<DWORD>(READ_CONTROL)}) {
    HANDLE h = ::CreateFileW(root.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) return h;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

DataRootFolder make_data_root(const std::filesystem::path& root) {
  DataRootFolder out;
  const std::string name = vellora::path_to_utf8(root);
  DataRootAccess access;
  if (!access.build()) {
    // Without its list the folder is still made: the launcher cannot run without one.
    out.warning = "Could not build the access list of the data folder " + name + ": " + last_os_error().text;
    std::filesystem::create_directories(root, out.failure);
    return out;
  }
  if (root.has_parent_path() && root.parent_path() != root) {
    std::filesystem::create_directories(root.parent_path(), out.failure);
    if (out.failure) return out;
  }
  if (::CreateDirectoryW(root.c_str(), access.attributes())) return out;
  if (const DWORD error = ::GetLastError(); error != ERROR_ALREADY_EXISTS) {
    out.failure = windows_error(error);
    return out;
  }

  HANDLE h = open_existing(root);
  if (h == INVALID_HANDLE_VALUE) {
    out.warning = "Could not read the access list of the data folder " + name + ": " + last_os_error().text;
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Asked of the name as well: Wine reports a Linux link as a reparse point by its name only, and
  // opens what it points at.
  const DWORD named = ::GetFileAttributesW(root.c_str());
  if (!::GetFileInformationByHandle(h, &info)) {
    out.warning = "Could not read the data folder " + name + ": " + last_os_error().text;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
             (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT))) {
    out.warning = "The data folder " + name + " is a link: it is used with the access it has";
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    out.failure = std::make_error_code(std::errc::not_a_directory);
  } else {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                        nullptr, &dacl, nullptr, &sd);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (got != ERROR_SUCCESS) {
      out.warning = "Could not read the access list of the data folder " + name + ": " +
                    os_error_from_native(static_cast<int>(got)).text;
    } else if (!access.is_this_account(owner)) {
      out.warning = "The data folder " + name + " belongs to another account: it is used with the access it has";
    } else if (!::GetSecurityDescriptorControl(sd, &control, &revision) ||
               !access.is_this_list(dacl, (control & SE_DACL_PROTECTED) != 0)) {
      // Handed down to what is below it, in place of what ProgramData handed down (SetSecurityInfo
      // does that); then once more on the folder alone, the way Wine applies it too (which makes
      // the folder's mode bits from it there, and from SetSecurityInfo's list does not).
      DWORD set = ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, access.acl(), nullptr);
      if (set == ERROR_SUCCESS &&
          !::SetFileSecurityW(root.c_str(), DACL_SECURITY_INFORMATION, access.attributes()->lpSecurityDescriptor))
        set = ::GetLastError();
      if (set != ERROR_SUCCESS)
        out.warning = "Could not give the data folder " + name + " its access list: " +
                      os_error_from_native(static_cast<int>(set)).text;
    }
    if (sd) ::LocalFree(sd);
  }
  ::CloseHandle(h);
  return out;
}

}  // namespace vellora_launcher::platform
