// Paths and outside text as the move reports them, and as the modules above it log them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vellora_launcher::fsutils {

// `s` with every invalid UTF-8 sequence replaced by U+FFFD, so it can go into JSON and the log.
std::string lossy_utf8(std::string_view s);

// A path as text, lossily.
std::string path_text(const std::filesystem::path& p);

// The quoted form of a path in log lines: between double quotes, every backslash doubled.
std::string quoted_path(const std::filesystem::path& p);

}  // namespace vellora_launcher::fsutils
