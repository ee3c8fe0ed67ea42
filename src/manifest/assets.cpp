/*
 * Finds embedded files by URL path and unpacks them on demand. asset_slot hashes a key to the one
 * slot where it can be; asset_lookup and asset_csp_hashes then compare the stored key before using
 * the record. Each successful lookup decompresses the stream anew, since no result is kept, while
 * the other accessors return views into the constant table.
 */
#include "manifest/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "manifest/siphash.hpp"

namespace vellora_launcher::manifest {

// Defined by the generated table file of this build.
namespace generated {
const GeneratedAssets& embedded_table();
}

std::optional<std::size_t> asset_slot(std::span<const Displacement> pairs, std::size_t entries,
                                      std::uint64_t hash_key, std::string_view key) {
  // An empty pairs span would make the remainder below divide by zero.
  if (pairs.empty() || entries == 0) return std::nullopt;
  PhfHashes h = phf_hash(key, hash_key);
  const Displacement& d = pairs[h.g % pairs.size()];
  return phf_slot(h, d.d1, d.d2, static_cast<std::uint32_t>(entries));
}

void asset_setup(const AssetProvider&, void*) {}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kBlock = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::uint8_t in_buf[kBlock];
  std::uint8_t out_buf[kBlock];
  std::size_t pos = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf;
  // Each turn refills the input only once it is used up, decodes one step and appends the output.
  // A 10000-byte stream is fed as 4096, 4096 and 1808 bytes.
  while (true) {
    if (avail_in == 0 && pos < stream.size()) {
      avail_in = std::min(kBlock, stream.size() - pos);
      std::copy_n(stream.data() + pos, avail_in, in_buf);
      pos += avail_in;
      next_in = in_buf;
    }
    std::size_t avail_out = kBlock;
    std::uint8_t* next_out = out_buf;
    // The decoder advances next_in and lowers avail_in, so input it has not used yet carries over
    // to the next turn.
    BrotliDecoderResult r = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_buf, next_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the record is not one stream: damaged.
      if (avail_in != 0 || pos != stream.size()) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // When the decoder only needs more output space, the loop goes on with out_buf empty again.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && pos == stream.size())
      return std::nullopt;  // cut short
  }
}

std::optional<std::vector<std::uint8_t>> asset_lookup(const AssetProvider& p, std::string_view path) {
  auto slot = asset_slot(p.pairs, p.entries.size(), p.hash_key, path);
  if (!slot) return std::nullopt;
  const AssetRecord& rec = p.entries[*slot];
  // An unknown path also hashes to some slot, so this comparison is what detects a miss.
  if (rec.key != path) return std::nullopt;
  return brotli_decompress(rec.stream());
}

std::span<const AssetRecord> asset_entries(const AssetProvider& p) { return p.entries; }

// A page without an entry gets the global hashes alone. The views returned point into the
// provider's data.
std::vector<std::string_view> asset_csp_hashes(const AssetProvider& p, std::string_view page_key) {
  std::vector<std::string_view> out(p.global_csp_hashes.begin(), p.global_csp_hashes.end());
  const CspHashMap& m = p.page_csp_hashes;
  if (auto slot = asset_slot(m.pairs, m.entries.size(), m.hash_key, page_key)) {
    const PageCspHashes& e = m.entries[*slot];
    if (e.key == page_key) out.insert(out.end(), e.hashes.begin(), e.hashes.end());
  }
  return out;
}

const AssetProvider* embedded_assets() { return &generated::embedded_table().provider; }

std::optional<Icon> default_window_icon() { return generated::embedded_table().icon; }

}  // namespace vellora_launcher::manifest
