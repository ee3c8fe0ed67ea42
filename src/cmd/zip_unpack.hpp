// Unpacking an application's ZIP archive into a folder. Entry names are sanitised so nothing
// lands outside the folder, a single top folder shared by all entries is stripped, and every
// entry's CRC-32 is checked. Stored, deflate, bzip2, LZMA, Zstandard and PPMd entries are read
// with libarchive; Deflate64 entries with our own inflater.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vellora_launcher::cmd {

// The plain name components of a stored entry name: cut at the first NUL, "/" and "\" both
// separate, and a drive prefix of the whole name, a leading root, "." and ".." are dropped.
// Nothing when a part cannot be a plain name on every system the launcher runs on: a ":" in any
// other place (a drive-relative path or a stream on Windows), a trailing dot or space, or a
// Windows device name (CON, NUL, COM1, ...; with any extension).
std::optional<std::vector<std::string>> sanitised_components(std::string_view stored_name);

// Unpacks `archive` into the existing folder `dest`; what it wrote, files and folders, is flushed
// to the disk before it returns. Fails on the first entry that cannot be read (unknown method,
// encrypted, damaged, wrong CRC) or written; the error says why.
vellora::Result<void> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace vellora_launcher::cmd
