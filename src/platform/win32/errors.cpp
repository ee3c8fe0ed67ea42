/*
 * Translates between Windows error numbers and errno values through one table, which both
 * functions scan from the top and leave at the first match. The order of the pairs therefore
 * decides the answer wherever a number occurs more than once.
 */
#include "platform/win32/errors.hpp"

#include <cerrno>

namespace vellora_launcher::platform {

namespace win32 {

namespace {
struct Pair {
  int e;
  DWORD w;
};
// The first pair of an errno value gives its Windows error; every pair maps back.
constexpr Pair kPairs[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOENT, ERROR_PATH_NOT_FOUND},   {ENOENT, ERROR_INVALID_DRIVE},
    {ENOENT, ERROR_BAD_NETPATH},         {ENOENT, ERROR_BAD_PATHNAME},     {ENOTDIR, ERROR_DIRECTORY},
    {EACCES, ERROR_ACCESS_DENIED},       {EPERM, ERROR_ACCESS_DENIED},     {EACCES, ERROR_LOCK_VIOLATION},
    {EACCES, ERROR_CANNOT_MAKE},         {EBUSY, ERROR_SHARING_VIOLATION}, {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EROFS, ERROR_WRITE_PROTECT},        {EPIPE, ERROR_BROKEN_PIPE},       {EPIPE, ERROR_NO_DATA},
    {ENOSPC, ERROR_DISK_FULL},           {ENOSPC, ERROR_HANDLE_DISK_FULL}, {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EEXIST, ERROR_ALREADY_EXISTS},      {EEXIST, ERROR_FILE_EXISTS},      {EIO, ERROR_IO_DEVICE},
    {EINVAL, ERROR_INVALID_PARAMETER},   {EINVAL, ERROR_INVALID_NAME},     {EBADF, ERROR_INVALID_HANDLE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENOMEM, ERROR_OUTOFMEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},     {EAGAIN, ERROR_NO_PROC_SLOTS},
};
}  // namespace

int errno_from_windows(DWORD error) {
  // ERROR_ACCESS_DENIED is paired with both EACCES and EPERM; EACCES stands first, so it is the
  // answer.
  for (const Pair& p : kPairs)
    if (p.w == error) return p.e;
  return EIO;
}

DWORD windows_from_errno(int e) {
  // ENOENT gives ERROR_FILE_NOT_FOUND, its topmost pair, so ERROR_PATH_NOT_FOUND turned into errno
  // and back comes out changed.
  for (const Pair& p : kPairs)
    if (p.e == e) return p.w;
  return 0;
}

}  // namespace win32

}  // namespace vellora_launcher::platform
