/*
 * Decompresses a Deflate64 stream, pulling input through one callback and pushing output through
 * another. Each block is either copied as stored bytes or decoded with a pair of Huffman codes,
 * fixed or read from the block itself. Every output byte goes through one function that feeds both
 * the 64 KiB history, from which matches are copied, and the batch waiting for the sink. Errors
 * travel as an exception that the entry function turns into false and a text.
 */
#include "cmd/deflate64.hpp"

#include <array>
#include <vector>

namespace vellora_launcher::cmd {

namespace {

constexpr int kMaxBits = 15;

// Thrown from any depth of the decoder; the text is a string literal, so the pointer outlives the
// unwinding.
struct Failure {
  const char* what;
};

// Canonical Huffman code in counted form: how many codes of each length and the symbols in
// code order.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;
};

// Builds a code from code lengths. Incomplete codes are allowed only for the single-code case
// deflate permits (one distance code); an over-subscribed set is an error.
void build(Huffman& h, const std::uint8_t* lengths, int n) {
  h.count.fill(0);
  h.symbol.assign(static_cast<size_t>(n), 0);
  for (int s = 0; s < n; s++) h.count[lengths[s]]++;
  h.count[0] = 0;
  // Counts the codes still free at each length, doubling with every added bit. Lengths {2,1,2}
  // give 2-1=1, then 2-2=0; lengths {1,1,1} give 2-3=-1 and are refused.
  int left = 1;
  for (int len = 1; len <= kMaxBits; len++) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) throw Failure{"over-subscribed Huffman code"};
  }
  std::array<std::uint16_t, kMaxBits + 1> offs{};
  for (int len = 1; len < kMaxBits; len++) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + h.count[len]);
  // Sorts symbols by code length, then by value, leaving out those of length 0. Lengths {2,1,2}
  // give the order 1, 0, 2.
  for (int s = 0; s < n; s++)
    if (lengths[s]) h.symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);
}

class Inflater {
 public:
  Inflater(const ByteSource& in, const ByteSink& out) : in_(in), out_(out), window_(kWindow), pending_() {
    pending_.reserve(kFlush);
  }

  void run() {
    bool last;
    do {
      last = bits(1);
      int type = static_cast<int>(bits(2));
      if (type == 0) stored();
      else if (type == 1) fixed();
      else if (type == 2) dynamic();
      else throw Failure{"invalid block type"};
    } while (!last);
    flush();
  }

 private:
  static constexpr size_t kWindow = 65536;  // distances reach 65536 back
  static constexpr size_t kFlush = 65536;

  const ByteSource& in_;
  const ByteSink& out_;
  std::vector<std::uint8_t> inbuf_ = std::vector<std::uint8_t>(65536);
  size_t inpos_ = 0, inlen_ = 0;
  // Once the source has returned 0 it is not called again, and byte() keeps answering -1.
  bool ended_ = false;
  std::uint64_t bitbuf_ = 0;
  int bitcnt_ = 0;
  std::vector<std::uint8_t> window_;
  size_t wpos_ = 0;
  // Total output so far; it keeps a match from reaching into window bytes not yet written.
  std::uint64_t produced_ = 0;
  std::vector<std::uint8_t> pending_;

  int byte() {
    if (inpos_ == inlen_) {
      if (ended_) return -1;
      long n = in_(inbuf_.data(), inbuf_.size());
      if (n < 0) throw Failure{"read error"};
      if (n == 0) {
        ended_ = true;
        return -1;
      }
      inlen_ = static_cast<size_t>(n);
      inpos_ = 0;
    }
    return inbuf_[inpos_++];
  }

  // Takes bits lowest first and loads a byte only when short of them, so fewer than 8 remain
  // afterwards. A need of 0 reads nothing and gives 0, which codes without extra bits rely on.
  std::uint32_t bits(int need) {
    while (bitcnt_ < need) {
      int b = byte();
      if (b < 0) throw Failure{"unexpected end of compressed data"};
      bitbuf_ |= static_cast<std::uint64_t>(b) << bitcnt_;
      bitcnt_ += 8;
    }
    auto v = static_cast<std::uint32_t>(bitbuf_ & ((1ull << need) - 1));
    bitbuf_ >>= need;
    bitcnt_ -= need;
    return v;
  }

  void put(std::uint8_t b) {
    window_[wpos_] = b;
    wpos_ = (wpos_ + 1) & (kWindow - 1);
    produced_++;
    pending_.push_back(b);
    if (pending_.size() >= kFlush) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    if (!out_(pending_.data(), pending_.size())) throw Failure{"output refused"};
    pending_.clear();
  }

  // Reads a code bit by bit, with `first` the lowest code of the current length and `index` its
  // place in `symbol`. With lengths {2,1,2}, the bits 1,1 miss at length 1 (code 1, first 0, count
  // 1); at length 2 code is 3 and first is 2, so symbol[1+1] is 2.
  int decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; len++) {
      code |= static_cast<int>(bits(1));
      int count = h.count[len];
      if (code - count < first) return h.symbol[static_cast<size_t>(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw Failure{"invalid Huffman code"};
  }

  void stored() {
    // At most 7 bits are dropped, since bits() never keeps a whole byte back; the length field
    // then starts at the next byte().
    bitbuf_ = 0;  // drop to the byte boundary
    bitcnt_ = 0;
    int b0 = byte(), b1 = byte(), b2 = byte(), b3 = byte();
    // Testing the last byte is enough: after one -1 every later byte() is -1 too.
    if (b3 < 0) throw Failure{"unexpected end of compressed data"};
    unsigned len = static_cast<unsigned>(b0 | (b1 << 8));
    unsigned nlen = static_cast<unsigned>(b2 | (b3 << 8));
    // The second field is the complement of the first: length 5 must come with 0xFFFA.
    if (len != (~nlen & 0xFFFFu)) throw Failure{"stored block length mismatch"};
    for (unsigned k = 0; k < len; k++) {
      int b = byte();
      if (b < 0) throw Failure{"unexpected end of compressed data"};
      put(static_cast<std::uint8_t>(b));
    }
  }

  void codes(const Huffman& lit, const Huffman& dist) {
    static constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
    static constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
    static constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    static constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
    while (true) {
      int sym = decode(lit);
      if (sym < 256) {
        put(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == 256) return;
      sym -= 257;
      if (sym >= 29) throw Failure{"invalid length code"};
      // The last length code has 16 extra bits, so one match may run from 3 to 65538 bytes, longer
      // than the window.
      std::uint32_t len = kLenBase[sym] + bits(kLenExtra[sym]);
      int ds = decode(dist);
      if (ds >= 32) throw Failure{"invalid distance code"};
      std::uint32_t d = kDistBase[ds] + bits(kDistExtra[ds]);
      if (d > produced_ || d > kWindow) throw Failure{"distance too far back"};
      // Byte by byte on purpose: a match may overlap its own output, and distance 1 repeats the
      // last byte. At distance 65536 the mask leads to wpos_ itself, the oldest byte, which is
      // read before put() overwrites it.
      for (std::uint32_t k = 0; k < len; k++) put(window_[(wpos_ - d) & (kWindow - 1)]);
    }
  }

  void fixed() {
    static Huffman lit, dist;
    // The initializer runs once per process and fills both tables; later fixed blocks reuse them.
    static bool ready = [] {
      std::uint8_t l[288];
      int s = 0;
      for (; s < 144; s++) l[s] = 8;
      for (; s < 256; s++) l[s] = 9;
      for (; s < 280; s++) l[s] = 7;
      for (; s < 288; s++) l[s] = 8;
      build(lit, l, 288);
      std::uint8_t d[32];
      for (auto& x : d) x = 5;
      build(dist, d, 32);
      return true;
    }();
    (void)ready;
    codes(lit, dist);
  }

  void dynamic() {
    int nlen = static_cast<int>(bits(5)) + 257;
    int ndist = static_cast<int>(bits(5)) + 1;  // up to 32 in Deflate64
    int ncode = static_cast<int>(bits(4)) + 4;
    if (nlen > 286) throw Failure{"too many length codes"};
    static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::uint8_t lengths[320] = {};
    for (int k = 0; k < ncode; k++) lengths[kOrder[k]] = static_cast<std::uint8_t>(bits(3));
    Huffman lencode;
    build(lencode, lengths, 19);
    int index = 0;
    // Literal and distance lengths share one array because a repeat may run across the border
    // between them. At most 286 + 32 = 318 entries are used.
    std::uint8_t all[320] = {};
    while (index < nlen + ndist) {
      int sym = decode(lencode);
      if (sym < 16) {
        all[index++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (index == 0) throw Failure{"repeat with no first length"};
        value = all[index - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (index + repeat > nlen + ndist) throw Failure{"too many code lengths"};
      while (repeat--) all[index++] = value;
    }
    // Symbol 256 is the only normal way out of codes(). Its entry is always a literal length, as
    // nlen is at least 257.
    if (all[256] == 0) throw Failure{"no end-of-block code"};
    Huffman lit, dist;
    build(lit, all, nlen);
    build(dist, all + nlen, ndist);
    codes(lit, dist);
  }
};

}  // namespace

// On false, `out` may already have received earlier batches, so the caller must not take delivered
// data for a complete result. `error` is written only on failure. Input is fetched in blocks of up
// to 64 KiB, so `in` may have been read past the end of the stream.
bool inflate_deflate64(const ByteSource& in, const ByteSink& out, std::string& error) {
  try {
    Inflater(in, out).run();
    return true;
  } catch (const Failure& f) {
    error = f.what;
    return false;
  }
}

}  // namespace vellora_launcher::cmd
