// Entries of another account, as an account that may write into the data root would make them:
// made by the test, then given to the account "nobody". On Linux by the test itself, which takes
// root; under Wine from the Linux side, where Wine names the owner of a file of another Linux
// account as another account too.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/new_entries.hpp"

#ifdef _WIN32
#include "support/linux_side.hpp"
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace vl_test {

// Gives each of `entries` itself (a link as the link) to "nobody". "" when done, else why not.
inline std::string give_to_another_account(const std::vector<std::filesystem::path>& entries) {
#ifdef _WIN32
  std::wstring args = L"-h 65534:65534";
  for (const std::filesystem::path& p : entries) {
    const std::string lp = linux_path(p);
    if (lp.empty()) return "this is no Wine";
    args += L" \"" + std::filesystem::path(lp).wstring() + L"\"";
  }
  return run_linux_program(L"chown", args, [&] {
    for (const std::filesystem::path& p : entries)
      if (vellora_launcher::platform::owned_by_this_account(p)) return false;
    return true;
  });
#else
  if (::geteuid() != 0) return "giving an entry to another account takes root";
  for (const std::filesystem::path& p : entries)
    if (::lchown(p.c_str(), 65534, 65534) != 0) return "cannot give " + p.string() + " away: " + std::strerror(errno);
  return "";
#endif
}

}  // namespace vl_test
