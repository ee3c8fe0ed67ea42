// The build-time side of the embedded asset table: collect the files of the built front end,
// compress each distinct content once with brotli, choose the perfect hash, decode the favicon,
// and write the whole table as C++ source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "manifest/assets.hpp"

namespace vellora_launcher::assetgen {

namespace fs = std::filesystem;

struct InputFile {
  std::string key;  // "/" + the path inside the folder, "/" between folder names
  fs::path path;
};

// Every regular file below `dir`, sorted by key (byte order). `dirs` receives every folder that
// was walked, so the build can notice a file added or removed.
vellora::Result<std::vector<InputFile>> collect_files(const fs::path& dir, std::vector<fs::path>* dirs = nullptr);

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<manifest::Displacement> pairs;
  std::vector<std::size_t> slot_of;  // slot_of[i]: the slot of keys[i]
};

// Chooses a hash key and displacement pairs (one pair for every five keys, rounded up) so that
// every key lands in a slot of its own under the run-time lookup. Deterministic: the same keys
// give the same result.
vellora::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

// One brotli stream of `data`; the mode hint follows the key's extension.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, std::string_view key, int quality);

struct DecodedIcon {
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom, not premultiplied
  std::uint32_t width = 0, height = 0;
};

// The size x size image of an ICO file (PNG or 32/24-bit BMP payload), decoded to RGBA.
vellora::Result<DecodedIcon> decode_ico(std::span<const std::uint8_t> ico, std::uint32_t size = 256);

struct PackedTable {
  struct Entry {
    std::string key;
    std::size_t stream;  // index into streams
  };
  std::vector<std::vector<std::uint8_t>> streams;  // distinct contents, each one brotli stream
  std::vector<Entry> entries;                      // in slot order
  PerfectHash hash;
  std::optional<DecodedIcon> icon;
  // The icon's RGBA as one brotli stream: raw, a 256 x 256 image would add 256 kB to the executable.
  std::vector<std::uint8_t> icon_stream;
};

// Reads and packs the files (compression runs on several threads; the result does not depend on
// how many).
vellora::Result<PackedTable> pack(const std::vector<InputFile>& files, int quality);

// A run-time view of a packed table, for tests of the lookup against generated data.
struct ProviderView {
  std::vector<manifest::AssetRecord> records;
  std::vector<manifest::Displacement> pairs;
  manifest::AssetProvider provider;
};
ProviderView make_view(const PackedTable& table);

// The C++ source of a table: defines `const GeneratedAssets& <function>()` in
// vellora_launcher::manifest::generated.
std::string emit_cpp(const PackedTable& table, std::string_view function, std::string_view origin);

}  // namespace vellora_launcher::assetgen
