// Files by descriptor, the same on every system: binary (Windows would otherwise write "\n" as
// "\r\n" and stop reading at a ^Z), never inherited by the programs the launcher starts, and named
// by std::filesystem::path, which is UTF-16 on Windows. Failures set errno; on Windows the system's
// error is carried over into the nearest errno value, which os_error_from_errno maps back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

namespace vellora_launcher::platform {

enum class OpenFor {
  Read,            // an existing file, for reading
  WriteExisting,   // an existing file, for writing, nothing truncated
  CreateTruncate,  // created or emptied, for writing
  CreateNew,       // made by this call, for writing: EEXIST when anything (a link too, which is not
                   // followed) is at the name already, so what another account put there is never
                   // written into, and never lends the new file its access
  Append,          // created when missing, every write at its end
};

struct OpenOptions {
  // A file that the call creates is for its owner alone: mode 0600 instead of 0644 on Linux; on
  // Windows a protected access list (nothing inherited) for the current user, SYSTEM and the
  // Administrators group only. An existing file keeps what it has.
  bool owner_only = false;
  // Refuse a symbolic link as the last component (Linux); Windows opens the link's target.
  bool no_follow = false;
};

// A descriptor for read()/write()/close(), or -1 with errno set.
int open_file(const std::filesystem::path& p, OpenFor how, OpenOptions options = {});

// Opens the file `p` (created when missing) and takes an exclusive lock on it without waiting
// (flock on Linux, LockFileEx on Windows): the descriptor that holds the lock, or -1 with errno
// set, EWOULDBLOCK when another open of the file holds it (in this process or another). Closing
// the descriptor, or the end of the process, lets go of it; the programs we start never get it.
// The file is opened for reading only, which is all a lock needs, so an account that may only
// read a lock file another account made still takes it. A link at `p` is never followed (ELOOP),
// and anything but a plain file there is refused (EISDIR for a folder, EINVAL otherwise). On
// Windows the name of a held lock can be neither removed nor moved away; on Linux the account that
// owns the folder can do both, after which another open locks a new file at the name.
int open_locked(const std::filesystem::path& p);

// Reads up to `n` bytes at `offset` without moving the file position: the count read (short only
// at the end of the file), or -1 with errno set.
long long read_at(int fd, void* buf, std::size_t n, std::uint64_t offset);

// The size of the open file (64 bits on every system); false with errno set.
bool file_size(int fd, std::uint64_t& size);

// Writes the file's data and metadata through to the disk (false with errno set).
bool sync_file(int fd);
// Writes the file's data through; metadata only where reading the data needs it.
bool sync_data(int fd);

// Renames `from` over `to`, replacing an existing `to` in one step (on Windows written through
// before it returns). False with errno set.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames the file or folder `from` to `to` only when nothing is at `to` (checked and renamed in one
// step); false with errno set (EEXIST when something is there).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Makes the renames done in `dir` durable where the system needs the folder itself flushed for
// that (Linux); best effort.
void sync_folder(const std::filesystem::path& dir);
// Copies `from` to `to`, replacing an existing `to` (std::filesystem's overwrite option fails with
// "File exists" on that under mingw). `ec` holds the failure.
void copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);
// Copies the open file `from` (all of it, whatever its position) onto `to`, replacing an existing
// `to`, with `from`'s permissions (Linux) or attributes and time of change (Windows, as CopyFileW
// makes them). A copy that fails leaves no part of itself at `to` on Windows. `ec` holds the
// failure.
void copy_open_file_over(int from, const std::filesystem::path& to, std::error_code& ec);
// Removes a file; false with errno set.
bool remove_file(const std::filesystem::path& p);

// The broken-down UTC time of `t`; false when the system cannot represent it.
bool utc_time(std::time_t t, std::tm& out);

// The C library's description of the errno value `e`.
std::string errno_description(int e);

// This process's id.
unsigned long current_process_id();

// Whether a process with id `pid` exists now (one that may not be signalled counts as existing).
// Ids are reused, so "yes" may name another program; callers use it only to leave things alone.
bool process_exists(unsigned long pid);

}  // namespace vellora_launcher::platform
