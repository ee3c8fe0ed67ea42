// SipHash with its 128-bit output, as the asset table's perfect hash uses it. Shared by the
// build-time generator and the run-time lookup, so the two can never disagree.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vellora_launcher::manifest {

struct Hash128 {
  std::uint64_t h1, h2;  // the first and the second output word
};

namespace siphash_detail {
inline constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
struct State {
  std::uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};
}  // namespace siphash_detail

// SipHash-c-d over `data` with the key (k0, k1), 128-bit output form.
template <int C, int D>
constexpr Hash128 siphash128(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  siphash_detail::State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull ^ 0xee,
                          k0 ^ 0x6c7967656e657261ull, k1 ^ 0x7465646279746573ull};
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])); };
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; k++) m |= byte(i + k) << (8 * k);
    s.v3 ^= m;
    for (int r = 0; r < C; r++) s.round();
    s.v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (int k = 0; i + k < n; k++) b |= byte(i + k) << (8 * k);
  s.v3 ^= b;
  for (int r = 0; r < C; r++) s.round();
  s.v0 ^= b;
  s.v2 ^= 0xee;
  for (int r = 0; r < D; r++) s.round();
  Hash128 out{};
  out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; r++) s.round();
  out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return out;
}

// The three values the hash-and-displace index takes from a key.
struct PhfHashes {
  std::uint32_t g, f1, f2;
};

constexpr PhfHashes phf_hash(std::string_view key, std::uint64_t hash_key) {
  Hash128 h = siphash128<1, 3>(key, 0, hash_key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// The slot of a key: (d2 + f1 * d1 + f2) in 32-bit arithmetic, then modulo the number of entries.
constexpr std::uint32_t phf_slot(const PhfHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t entries) {
  std::uint32_t x = d2 + h.f1 * d1 + h.f2;
  return x % entries;
}

}  // namespace vellora_launcher::manifest
