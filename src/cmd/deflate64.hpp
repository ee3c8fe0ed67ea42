// An inflater for Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB window,
// length code 285 carrying 16 extra bits and the distance codes 30 and 31. No packaged library
// reads it, and 7-Zip writes it for large archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vellora_launcher::cmd {

// Reads up to `n` bytes into `buf`; returns the count, 0 at the end, or -1 on a read error.
using ByteSource = std::function<long(std::uint8_t* buf, std::size_t n)>;
// Takes the next piece of output; false stops the inflater with an error.
using ByteSink = std::function<bool(const std::uint8_t* data, std::size_t n)>;

// Inflates one complete Deflate64 stream. On failure `error` names the problem.
bool inflate_deflate64(const ByteSource& in, const ByteSink& out, std::string& error);

}  // namespace vellora_launcher::cmd
