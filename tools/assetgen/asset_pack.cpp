#include "asset_pack.hpp"

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "manifest/siphash.hpp"

namespace vellora_launcher::assetgen {

namespace {

vellora::Result<std::vector<std::uint8_t>> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return vellora::Err("cannot read " + p.string());
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return vellora::Err("cannot read " + p.string());
  return data;
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> exts) {
  std::string lower(key);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto e : exts)
    if (std::string_view(lower).ends_with(e)) return true;
  return false;
}

std::uint16_t le16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

struct PngSource {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->pos + n > src->data.size()) png_error(png, "truncated PNG data");
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
}

void png_warn_silently(png_structp, png_const_charp) {}

// Decodes a PNG to 8-bit RGBA with the plain expansions (palette, grey, 16-bit, missing alpha) and
// no colour management, so the pixels are the file's own values.
vellora::Result<DecodedIcon> decode_png(std::span<const std::uint8_t> data) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_warn_silently);
  if (!png) return vellora::Err("cannot start the PNG decoder");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return vellora::Err("cannot start the PNG decoder");
  }
  // libpng reports errors by a long jump back to the setjmp below. Everything the decode writes
  // lives behind `st`, a pointer set before the jump point and never changed, so the state is
  // well defined after the jump and freed by its owner.
  struct State {
    PngSource src;
    DecodedIcon icon;
    std::vector<png_bytep> rows;
  };
  const auto st = std::make_unique<State>();
  st->src.data = data;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return vellora::Err("the favicon's PNG image does not decode");
  }
  png_set_read_fn(png, &st->src, png_read_mem);
  png_read_info(png, info);
  int color = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  st->icon.width = png_get_image_width(png, info);
  st->icon.height = png_get_image_height(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(st->icon.width) * 4) png_error(png, "unexpected row size");
  st->icon.rgba.resize(static_cast<std::size_t>(st->icon.width) * st->icon.height * 4);
  st->rows.resize(st->icon.height);
  for (std::uint32_t y = 0; y < st->icon.height; y++)
    st->rows[y] = st->icon.rgba.data() + static_cast<std::size_t>(y) * st->icon.width * 4;
  png_read_image(png, st->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(st->icon);
}

// A BMP payload of an ICO entry: a BITMAPINFOHEADER, the colour bitmap bottom-up, then the 1-bit
// transparency mask; the header's height counts both.
vellora::Result<DecodedIcon> decode_dib(std::span<const std::uint8_t> d, std::uint32_t size) {
  if (d.size() < 40 || le32(d, 0) < 40) return vellora::Err("the favicon's BMP image has no header");
  auto width = static_cast<std::int32_t>(le32(d, 4));
  auto height = static_cast<std::int32_t>(le32(d, 8));
  std::uint16_t bpp = le16(d, 14);
  std::uint32_t compression = le32(d, 16);
  if (width != static_cast<std::int32_t>(size) || height != static_cast<std::int32_t>(size * 2))
    return vellora::Err("the favicon's BMP image is not " + std::to_string(size) + "x" + std::to_string(size));
  if ((bpp != 32 && bpp != 24) || compression != 0)
    return vellora::Err("the favicon's BMP image is neither 32-bit nor 24-bit uncompressed");
  std::size_t header = le32(d, 0);
  std::size_t stride = ((static_cast<std::size_t>(size) * bpp + 31) / 32) * 4;
  std::size_t mask_stride = ((static_cast<std::size_t>(size) + 31) / 32) * 4;
  if (d.size() < header + stride * size + (bpp == 24 ? mask_stride * size : 0))
    return vellora::Err("the favicon's BMP image is truncated");
  bool have_mask = d.size() >= header + stride * size + mask_stride * size;
  DecodedIcon icon;
  icon.width = icon.height = size;
  icon.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < size; y++) {
    const std::uint8_t* row = d.data() + header + stride * (size - 1 - y);
    for (std::uint32_t x = 0; x < size; x++) {
      std::uint8_t* px = icon.rgba.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      const std::uint8_t* s = row + x * (bpp / 8);
      px[0] = s[2];
      px[1] = s[1];
      px[2] = s[0];
      px[3] = bpp == 32 ? s[3] : 0xFF;
      if (bpp == 32 && s[3]) any_alpha = true;
    }
  }
  // Icons without an alpha channel (or with an all-zero one) take transparency from the mask.
  if ((bpp == 24 || !any_alpha) && have_mask) {
    const std::uint8_t* mask = d.data() + header + stride * size;
    for (std::uint32_t y = 0; y < size; y++) {
      const std::uint8_t* row = mask + mask_stride * (size - 1 - y);
      for (std::uint32_t x = 0; x < size; x++) {
        bool transparent = row[x / 8] & (0x80 >> (x % 8));
        icon.rgba[(static_cast<std::size_t>(y) * size + x) * 4 + 3] = transparent ? 0 : 0xFF;
      }
    }
  }
  return icon;
}

void append_literal(std::string& out, std::span<const std::uint8_t> bytes) {
  // Bytes as narrow string literals, split into lines; octal escapes always take three digits,
  // so a following digit can never join one.
  std::size_t col = 0;
  out += "\"";
  for (std::uint8_t c : bytes) {
    if (col >= 100) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      col++;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      col += 4;
    }
  }
  out += "\"";
}

void append_text(std::string& out, std::string_view text) {
  append_literal(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

vellora::Result<std::vector<InputFile>> collect_files(const fs::path& dir, std::vector<fs::path>* dirs) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return vellora::Err("not a folder: " + dir.string());
  std::vector<InputFile> files;
  if (dirs) dirs->push_back(dir);
  fs::recursive_directory_iterator it(dir, fs::directory_options::follow_directory_symlink, ec), end;
  if (ec) return vellora::Err("cannot list " + dir.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return vellora::Err("cannot list " + dir.string() + ": " + ec.message());
    if (it->is_directory(ec)) {
      if (dirs) dirs->push_back(it->path());
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    auto rel = fs::relative(it->path(), dir, ec).generic_string();
    files.push_back({"/" + rel, it->path()});
  }
  std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.key < b.key; });
  if (dirs) std::sort(dirs->begin(), dirs->end());
  return files;
}

vellora::Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  PerfectHash out;
  const std::size_t n = keys.size();
  if (n == 0) return out;
  if (n > 0xFFFFFFFFu) return vellora::Err("too many assets");
  const std::size_t npairs = (n + 4) / 5;
  const auto entries = static_cast<std::uint32_t>(n);
  std::uint64_t rng = 0x76656c6c6f726131ull;  // fixed: the same keys always give the same table

  std::vector<manifest::PhfHashes> h(n);
  std::vector<std::vector<std::size_t>> buckets(npairs);
  std::vector<std::size_t> order(npairs);
  std::vector<std::int64_t> owner(n);
  std::vector<std::uint64_t> seen(n);
  for (int attempt = 0; attempt < 4096; attempt++) {
    const std::uint64_t hash_key = splitmix64(rng);
    for (auto& b : buckets) b.clear();
    for (std::size_t i = 0; i < n; i++) {
      h[i] = manifest::phf_hash(keys[i], hash_key);
      buckets[h[i].g % npairs].push_back(i);
    }
    for (std::size_t b = 0; b < npairs; b++) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    std::fill(owner.begin(), owner.end(), -1);
    std::fill(seen.begin(), seen.end(), 0);
    std::uint64_t generation = 0;
    std::vector<manifest::Displacement> pairs(npairs, {0, 0});
    bool failed = false;
    for (std::size_t b : order) {
      const auto& bucket = buckets[b];
      if (bucket.empty()) break;  // sorted by size: the rest are empty too
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < entries && !placed; d1++) {
        for (std::uint32_t d2 = 0; d2 < entries && !placed; d2++) {
          generation++;
          bool ok = true;
          for (std::size_t i : bucket) {
            std::uint32_t slot = manifest::phf_slot(h[i], d1, d2, entries);
            if (owner[slot] >= 0 || seen[slot] == generation) {
              ok = false;
              break;
            }
            seen[slot] = generation;
          }
          if (!ok) continue;
          for (std::size_t i : bucket) owner[manifest::phf_slot(h[i], d1, d2, entries)] = static_cast<std::int64_t>(i);
          pairs[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        failed = true;
        break;
      }
    }
    if (failed) continue;
    out.hash_key = hash_key;
    out.pairs = std::move(pairs);
    out.slot_of.assign(n, 0);
    for (std::size_t s = 0; s < n; s++) out.slot_of[static_cast<std::size_t>(owner[s])] = s;
    return out;
  }
  return vellora::Err("no perfect hash found for " + std::to_string(n) + " keys");
}

std::vector<std::uint8_t> compress(std::span<const std::uint8_t> data, std::string_view key, int quality) {
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (ends_with_any(key, {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map", ".xml", ".webmanifest"}))
    mode = BROTLI_MODE_TEXT;
  else if (ends_with_any(key, {".woff2", ".woff", ".ttf", ".otf"}))
    mode = BROTLI_MODE_FONT;
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::vector<std::uint8_t> out(size);
  // A window no larger than the file keeps the encoder's tables small for the many small files.
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < data.size()) lgwin++;
  if (!BrotliEncoderCompress(quality, lgwin, mode, data.size(), data.data(), &size, out.data())) {
    // Only a too-small buffer makes the encoder fail, and the buffer is the encoder's own bound.
    std::fprintf(stderr, "brotli failed to compress %.*s\n", static_cast<int>(key.size()), key.data());
    std::abort();
  }
  out.resize(size);
  return out;
}

vellora::Result<DecodedIcon> decode_ico(std::span<const std::uint8_t> d, std::uint32_t size) {
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) return vellora::Err("the favicon is not an ICO file");
  std::uint16_t count = le16(d, 4);
  if (d.size() < 6 + 16u * count) return vellora::Err("the favicon's directory is truncated");
  for (std::uint16_t i = 0; i < count; i++) {
    std::size_t e = 6 + 16u * i;
    std::uint32_t w = d[e] ? d[e] : 256, hgt = d[e + 1] ? d[e + 1] : 256;
    if (w != size || hgt != size) continue;
    std::uint32_t len = le32(d, e + 8), off = le32(d, e + 12);
    if (off > d.size() || len > d.size() - off) return vellora::Err("the favicon's image data is truncated");
    auto img = d.subspan(off, len);
    static const std::uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    vellora::Result<DecodedIcon> r =
        (img.size() >= 8 && std::equal(kPngSig, kPngSig + 8, img.begin())) ? decode_png(img) : decode_dib(img, size);
    if (!r) return r;
    if (r->width != size || r->height != size)
      return vellora::Err("the favicon's " + std::to_string(size) + "-pixel entry holds an image of another size");
    return r;
  }
  return vellora::Err("the favicon has no " + std::to_string(size) + "x" + std::to_string(size) + " image");
}

vellora::Result<PackedTable> pack(const std::vector<InputFile>& files, int quality) {
  PackedTable t;
  std::vector<std::vector<std::uint8_t>> contents;
  std::map<std::vector<std::uint8_t>, std::size_t> by_content;  // identical files share a stream
  std::vector<std::size_t> stream_of(files.size());
  std::vector<std::string> stream_key;  // the first key of each stream picks its mode
  for (std::size_t i = 0; i < files.size(); i++) {
    auto data = read_file(files[i].path);
    if (!data) return vellora::Err(data.error());
    if (files[i].key == "/favicon.ico") {
      auto icon = decode_ico(*data);
      if (!icon) return vellora::Err(files[i].path.string() + ": " + icon.error());
      t.icon = std::move(*icon);
    }
    auto [it, fresh] = by_content.try_emplace(*data, contents.size());
    if (fresh) {
      contents.push_back(std::move(*data));
      stream_key.push_back(files[i].key);
    }
    stream_of[i] = it->second;
  }

  t.streams.resize(contents.size());
  std::atomic<std::size_t> next{0};
  unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; w++)
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < contents.size();)
        t.streams[i] = compress(contents[i], stream_key[i], quality);
    });
  for (auto& th : pool) th.join();
  if (t.icon) t.icon_stream = compress(t.icon->rgba, "/favicon.ico", quality);

  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.key);
  auto hash = build_perfect_hash(keys);
  if (!hash) return vellora::Err(hash.error());
  t.hash = std::move(*hash);
  t.entries.resize(files.size());
  for (std::size_t i = 0; i < files.size(); i++) t.entries[t.hash.slot_of[i]] = {files[i].key, stream_of[i]};
  return t;
}

ProviderView make_view(const PackedTable& t) {
  ProviderView v;
  for (const auto& e : t.entries) {
    const auto& s = t.streams[e.stream];
    v.records.push_back({e.key, s.data(), s.size()});
  }
  v.pairs = t.hash.pairs;
  v.provider.pairs = v.pairs;
  v.provider.entries = v.records;
  v.provider.hash_key = t.hash.hash_key;
  return v;
}

std::string emit_cpp(const PackedTable& t, std::string_view function, std::string_view origin) {
  std::string out;
  out += "// Generated by vellora-assetgen from ";
  for (char c : origin) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += ".\n// Do not edit: the build writes it again whenever the embedded folder changes.\n";
  out += "#include \"manifest/assets.hpp\"\n\n";
  out += "namespace vellora_launcher::manifest::generated {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < t.streams.size(); i++) {
    out += "constexpr std::uint8_t kStream" + std::to_string(i) + "[] =\n    ";
    append_literal(out, t.streams[i]);
    out += ";\n";
  }
  if (!t.entries.empty()) {
    out += "\nconstexpr AssetRecord kEntries[] = {\n";
    for (const auto& e : t.entries) {
      out += "    {";
      append_text(out, e.key);
      out += ", kStream" + std::to_string(e.stream) + ", " + std::to_string(t.streams[e.stream].size()) + "u},\n";
    }
    out += "};\n\nconstexpr Displacement kPairs[] = {\n";
    for (const auto& p : t.hash.pairs) out += "    {" + std::to_string(p.d1) + "u, " + std::to_string(p.d2) + "u},\n";
    out += "};\n";
  }
  if (t.icon) {
    out += "\nconstexpr std::uint8_t kIconStream[] =\n    ";
    append_literal(out, t.icon_stream);
    out += ";\n";
  }
  out += "\n}  // namespace\n\n";
  out += "const GeneratedAssets& " + std::string(function) + "() {\n";
  std::string icon_size;
  if (t.icon) {
    icon_size = std::to_string(std::size_t{t.icon->width} * t.icon->height * 4) + "u";
    // Decoded once, on the first use of the table, into memory that lives as long as the program.
    // The literal ends in a NUL of its own, which is no part of the stream.
    out += "  static const auto icon_rgba = brotli_decompress({kIconStream, " + std::to_string(t.icon_stream.size()) +
           "u});\n";
  }
  out += "  static const GeneratedAssets table{\n";
  if (t.entries.empty()) {
    out += "      AssetProvider{{}, {}, 0u, {}, {}},\n";
  } else {
    char key[32];
    std::snprintf(key, sizeof key, "0x%016llxull", static_cast<unsigned long long>(t.hash.hash_key));
    out += "      AssetProvider{kPairs, kEntries, " + std::string(key) + ", {}, {}},\n";
  }
  if (t.icon)
    out += "      icon_rgba && icon_rgba->size() == " + icon_size + " ? std::optional<Icon>(Icon{icon_rgba->data(), " +
           std::to_string(t.icon->width) + "u, " + std::to_string(t.icon->height) + "u}) : std::nullopt,\n";
  else
    out += "      std::nullopt,\n";
  out += "  };\n  return table;\n}\n\n}  // namespace vellora_launcher::manifest::generated\n";
  return out;
}

}  // namespace vellora_launcher::assetgen
