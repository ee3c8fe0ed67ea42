// What it takes to make an entry in a folder that other accounts may write into as well: numbers
// nobody can foresee for its name, and a folder that is made new or not at all.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vellora_launcher::platform {

// Fills `buf` with `n` bytes from the system's random source (getrandom on Linux, the system's
// preferred generator of BCryptGenRandom on Windows). False with errno set when it cannot.
bool random_bytes(void* buf, std::size_t n);

// Makes the folder `p` (its parent must exist). False with errno set; EEXIST when anything is at
// `p` already, a folder, a file or a link (dangling or not), which is never followed: the folder
// is this call's own, never one that someone else put there.
bool create_new_folder(const std::filesystem::path& p);

// Whether the entry `p` itself (a link not followed) belongs to the account this process runs
// as: on Linux its owner is the process's user; on Windows its owner is the process's user, the
// owner the process gives what it makes, or an account that has the whole machine anyway (SYSTEM,
// Administrators: what an elevated run made). False with errno set when its owner cannot be read.
bool owned_by_this_account(const std::filesystem::path& p);

}  // namespace vellora_launcher::platform
