// Between Windows error numbers and errno values, for the descriptor-level file functions (which
// report through errno, as they do on Linux) and for std::error_code values of the generic
// category, which the C++ library fills from errno.
#pragma once

#include <windows.h>

namespace vellora_launcher::platform::win32 {

// The errno value nearest to a Windows error; EIO for one without a counterpart.
int errno_from_windows(DWORD error);
// The Windows error an errno value stands for; 0 when there is none.
DWORD windows_from_errno(int e);

}  // namespace vellora_launcher::platform::win32
