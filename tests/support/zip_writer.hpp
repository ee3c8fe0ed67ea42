// A ZIP writer for the tests, assembled byte by byte: archives with entries compressed by the
// real coders (deflate here, anything else handed in already compressed), and archives that no
// honest tool writes: entries whose listed length, checksum or type lie.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl_test {

struct ZipEntry {
  std::string name;
  std::string data;                     // the unpacked bytes (for the CRC-32 and the listed length)
  std::uint16_t method = 0;             // 0 stored and 8 deflate are compressed here
  std::optional<std::string> packed;    // the bytes as stored, for any other method
  std::optional<std::uint64_t> listed;  // the uncompressed length the listing claims (default: data's)
  bool symlink = false;                 // a Unix symbolic link whose target is `data`
  bool zip64 = false;                   // sizes in a ZIP64 extra field
  bool wrong_crc = false;               // a CRC-32 that does not match `data`
  std::uint16_t flags = 0;              // the general purpose bits (1: an LZMA entry ends with a marker)
  std::optional<std::uint16_t> local_method;  // a method the local header names instead of `method`
};

inline void put16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}

// Raw deflate (no zlib header), as ZIP stores it.
inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string zip_archive(const std::vector<ZipEntry>& entries) {
  std::string body, cd;
  for (const auto& e : entries) {
    const std::string packed = e.packed ? *e.packed : e.method == 8 ? raw_deflate(e.data) : e.data;
    const auto crc = static_cast<std::uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))) ^
                     (e.wrong_crc ? 1u : 0u);
    const std::uint64_t usize = e.listed.value_or(e.data.size());
    const auto offset = static_cast<std::uint32_t>(body.size());
    // 4.5 reads ZIP64; the later methods (LZMA, Zstandard, ...) need 6.3.
    const unsigned version = e.method == 0 || e.method == 8 ? 45 : 63;
    std::string extra;
    if (e.zip64) {
      put16(extra, 0x0001), put16(extra, 16), put64(extra, usize), put64(extra, packed.size());
    }
    const std::uint32_t u32size = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(usize);
    const std::uint32_t c32size = e.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(packed.size());
    put32(body, 0x04034b50), put16(body, version), put16(body, e.flags), put16(body, e.local_method.value_or(e.method)), put16(body, 0), put16(body, 0);
    put32(body, crc), put32(body, c32size), put32(body, u32size);
    put16(body, static_cast<unsigned>(e.name.size())), put16(body, static_cast<unsigned>(extra.size()));
    body += e.name + extra + packed;
    // Made by Unix (3), so the external attributes carry the file type.
    put32(cd, 0x02014b50), put16(cd, (3 << 8) | version), put16(cd, version), put16(cd, e.flags), put16(cd, e.method);
    put16(cd, 0), put16(cd, 0), put32(cd, crc), put32(cd, c32size), put32(cd, u32size);
    put16(cd, static_cast<unsigned>(e.name.size())), put16(cd, static_cast<unsigned>(extra.size()));
    put16(cd, 0), put16(cd, 0), put16(cd, 0);
    put32(cd, (e.symlink ? 0120777u : 0100644u) << 16);
    put32(cd, offset);
    cd += e.name + extra;
  }
  std::string eocd;
  put32(eocd, 0x06054b50), put16(eocd, 0), put16(eocd, 0), put16(eocd, static_cast<unsigned>(entries.size()));
  put16(eocd, static_cast<unsigned>(entries.size())), put32(eocd, static_cast<std::uint32_t>(cd.size()));
  put32(eocd, static_cast<std::uint32_t>(body.size())), put16(eocd, 0);
  return body + cd + eocd;
}

}  // namespace vl_test
