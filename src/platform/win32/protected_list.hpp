// A protected access list (nothing inherited from the folder above) and the security descriptor
// that carries it, for what the launcher makes in ProgramData, whose inherited list lets every
// local account read there and create files: full control for the current user, SYSTEM and the
// Administrators group, optionally read and execute for the Users group, and nobody else.
#pragma once

#include <windows.h>

namespace vellora_launcher::platform::win32 {

class ProtectedList {
 public:
  struct Options {
    bool users_read = false;  // the Users group may read and run what is below
    DWORD inherit = 0;        // the entries' inheritance flags (OBJECT_INHERIT_ACE, ...)
  };

  // False with the system's error left in GetLastError() when it cannot be built.
  bool build(Options options) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    const BOOL got = ::GetTokenInformation(token, TokenUser, user_, sizeof user_, &size) &&
                     ::GetTokenInformation(token, TokenOwner, owner_, sizeof owner_, &size);
    const DWORD error = ::GetLastError();
    ::CloseHandle(token);
    if (!got) {
      ::SetLastError(error);
      return false;
    }
    DWORD system_size = sizeof system_, admins_size = sizeof admins_, users_size = sizeof users_;
    if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &system_size) ||
        !::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &admins_size) ||
        (options.users_read && !::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users_, &users_size)))
      return false;
    struct Entry {
      PSID sid;
      DWORD mask;
    };
    const Entry entries[] = {{user(), FILE_ALL_ACCESS},
                             {system_, FILE_ALL_ACCESS},
                             {admins_, FILE_ALL_ACCESS},
                             {users_, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE}};
    if (!::InitializeAcl(acl(), sizeof acl_, ACL_REVISION)) return false;
    for (const Entry& e : entries) {
      if (e.sid == users_ && !options.users_read) break;
      if (!::AddAccessAllowedAceEx(acl(), ACL_REVISION, options.inherit, e.mask, e.sid)) return false;
    }
    return ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl(), FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return &attributes_;
  }
  PACL acl() { return reinterpret_cast<PACL>(acl_); }
  PSID user() { return reinterpret_cast<TOKEN_USER*>(user_)->User.Sid; }
  // The owner this account gives what it makes (the Administrators group when elevated).
  PSID default_owner() { return reinterpret_cast<TOKEN_OWNER*>(owner_)->Owner; }

 private:
  // Room for a token's user or owner (a SID and its header) and for an access list of four entries.
  alignas(8) unsigned char user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char owner_[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char system_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char admins_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char users_[SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char acl_[sizeof(ACL) + 4 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace vellora_launcher::platform::win32
