// The embedded web assets of the pages and the window icon decoded from the favicon.
//
// The table is generated when the program is built (tools/assetgen): every file of the built front
// end, each stored as one brotli stream, indexed by a hash-and-displace perfect hash over its URL
// path. Nothing here is read from disk at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vellora_launcher::manifest {

// One embedded file: its URL path ("/assets/x.js", case as stored) and its brotli stream.
struct AssetRecord {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
  std::span<const std::uint8_t> stream() const { return {data, size}; }
};

struct Displacement {
  std::uint32_t d1, d2;
};

// A page key and the CSP hashes of its inline scripts and styles.
struct PageCspHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// A perfect-hash map of the same form as the asset index, from page key to CSP hashes.
struct CspHashMap {
  std::span<const Displacement> pairs;
  std::span<const PageCspHashes> entries;
  std::uint64_t hash_key = 0;
};

struct AssetProvider {
  std::span<const Displacement> pairs;  // displacement pairs of the index
  std::span<const AssetRecord> entries;  // in slot order
  std::uint64_t hash_key = 0;
  std::span<const std::string_view> global_csp_hashes;
  CspHashMap page_csp_hashes;
};

// What a generated table file defines: the provider and the favicon's image, decoded.
struct Icon {
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, rows top to bottom
  std::uint32_t width = 0, height = 0;
};
struct GeneratedAssets {
  AssetProvider provider;
  std::optional<Icon> icon;
};

// The slot a key lands in, or nullopt when the index has no pairs. One keyed hash; the caller
// still compares the key of the record in that slot.
std::optional<std::size_t> asset_slot(std::span<const Displacement> pairs, std::size_t entries,
                                      std::uint64_t hash_key, std::string_view key);

// --- the four operations through which the shell reads the table ---

// Nothing to prepare: the table is constant data.
void asset_setup(const AssetProvider& provider, void* app_handle);
// The file under `path`, decompressed into a new buffer; nullopt when the path is not a key
// (exact bytes, case counts) or its stream does not decompress.
std::optional<std::vector<std::uint8_t>> asset_lookup(const AssetProvider& provider, std::string_view path);
// Every record in slot order, with its compressed stream.
std::span<const AssetRecord> asset_entries(const AssetProvider& provider);
// The global CSP hashes followed by the page's own.
std::vector<std::string_view> asset_csp_hashes(const AssetProvider& provider, std::string_view page_key);

// Plain brotli decompression of one stream; nullopt for a damaged or cut stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The table compiled into this executable.
const AssetProvider* embedded_assets();

// The one image of "/favicon.ico", decoded when the program was built; nullopt when the embedded
// front end carries no favicon.
std::optional<Icon> default_window_icon();

}  // namespace vellora_launcher::manifest
