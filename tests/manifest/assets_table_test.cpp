// The embedded asset table: the generator's output and the run-time lookup.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "asset_pack.hpp"
#include "manifest/assets.hpp"
#include "manifest/siphash.hpp"

namespace vellora_launcher::manifest::generated {
// Tests both ends of the asset table: the generator, called through its functions and as a
// program, and the lookup that reads its output. A lookup hashes the path to a slot, compares the
// key stored there and unpacks that record's brotli stream, so entries must lie in slot order.
// Most tests use the table generated from PLACEHOLDER_PAGES, whose source files can be read back
// from disk for comparison. Others use the executable's own embedded table, or build key sets,
// icons and folders on the spot.
const GeneratedAssets& placeholder_table();
}

using namespace vellora_launcher::manifest;
namespace ag = vellora_launcher::assetgen;
namespace fs = std::filesystem;

namespace {

const AssetProvider& table() { return generated::placeholder_table().provider; }

// A file that cannot be opened reads as empty rather than failing.
std::vector<std::uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path& p) {
  auto v = read(p);
  return {v.begin(), v.end()};
}

// Searches by key without hashing, so it finds a record independently of the slot logic under
// test. The pointer leads into the provider's entries; null means the key is absent.
const AssetRecord* record(const AssetProvider& p, std::string_view key) {
  for (const auto& r : asset_entries(p))
    if (r.key == key) return &r;
  return nullptr;
}

// A fresh folder that lasts as long as the object. The destructor removes it with its contents,
// also when a failed ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    // A writable array, because mkdtemp fills in the X characters in place.
    char tmpl[] = "/tmp/vellora-assets-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const std::string& rel, std::string_view content) const {
    // Lets rel name a subfolder that does not exist yet, such as "dist/index.html".
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << content;
  }
};

// The command goes through the system's shell, which is what makes the redirections work. The
// result is a raw status, so compare it with 0 and nothing else.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// The pixels of the PNG inside an ICO's first entry, decoded by gdk-pixbuf: a decoder that shares
// nothing with the generator's.
std::vector<std::uint8_t> pixbuf_rgba(const std::vector<std::uint8_t>& ico, int& w, int& h) {
  // An ICO has a 6-byte header followed by 16-byte directory entries. In the first entry the data
  // length is at 6 + 8 = 14 and the data offset at 6 + 12 = 18, both little-endian.
  std::uint32_t len = ico[14] | ico[15] << 8 | ico[16] << 16 | ico[17] << 24;
  std::uint32_t off = ico[18] | ico[19] << 8 | ico[20] << 16 | ico[21] << 24;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, ico.data() + off, len, nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  w = gdk_pixbuf_get_width(pb);
  h = gdk_pixbuf_get_height(pb);
  std::vector<std::uint8_t> out;
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Rows are found through the stride, since a pixbuf may pad them beyond w * channels bytes.
      const guchar* p = px + y * stride + x * channels;
      // An image without an alpha channel counts as opaque, so the output has four bytes per pixel
      // either way.
      out.insert(out.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar(255)});
    }
  // The loader owns the pixbuf, so it is released only after the pixels have been copied.
  g_object_unref(loader);
  return out;
}

}  // namespace

TEST(assets_table, EveryFileIsFoundByteForByte) {
  auto files = ag::collect_files(PLACEHOLDER_PAGES);
  ASSERT_TRUE(files.ok());
  // Equal counts, together with the lookups below, rule out entries that have no file behind them.
  ASSERT_EQ(asset_entries(table()).size(), files->size());
  for (const auto& f : *files) {
    SCOPED_TRACE(f.key);
    auto bytes = asset_lookup(table(), f.key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, read(f.path));
  }
  for (const char* page : {"/index.html", "/splash.html", "/migration.html", "/favicon.ico"})
    EXPECT_TRUE(record(table(), page)) << page;
}

TEST(assets_table, EntriesSitInTheSlotsTheirKeysHashTo) {
  auto entries = asset_entries(table());
  // One pair for each group of up to five keys, rounded up: 5 entries need (5 + 4) / 5 = 1 pair, 6
  // need 2.
  EXPECT_EQ(table().pairs.size(), (entries.size() + 4) / 5);
  for (std::size_t i = 0; i < entries.size(); i++)
    EXPECT_EQ(asset_slot(table().pairs, entries.size(), table().hash_key, entries[i].key), i) << entries[i].key;
}

TEST(assets_table, IdenticalFilesShareOneStream) {
  const AssetRecord* a = record(table(), "/mark.svg");
  const AssetRecord* b = record(table(), "/assets/mark-3f9c1a2b.svg");
  ASSERT_TRUE(a && b);
  // Compares addresses, not contents: the stream must be stored once and pointed to twice.
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(a->size, b->size);
  EXPECT_EQ(asset_lookup(table(), "/mark.svg"), asset_lookup(table(), "/assets/mark-3f9c1a2b.svg"));
  std::set<const std::uint8_t*> streams;
  for (const auto& r : asset_entries(table())) streams.insert(r.data);
  // One less than the number of entries, because the two marks are the one identical pair among
  // the placeholder pages. Another duplicate file there would change this count.
  EXPECT_EQ(streams.size(), asset_entries(table()).size() - 1);
}

TEST(assets_table, PathsThatAreNotKeysAreAbsent) {
  // A path whose slot holds another key: the one comparison turns it away.
  std::string collider;
  auto entries = asset_entries(table());
  // The hash gives some slot for any string, so a path that is no key lands on another key's slot.
  // That makes the first probe enough unless it happens to be a key itself.
  for (int i = 0; collider.empty(); i++) {
    std::string probe = "/probe-" + std::to_string(i) + ".html";
    auto slot = asset_slot(table().pairs, entries.size(), table().hash_key, probe);
    ASSERT_TRUE(slot);
    if (entries[*slot].key != probe) collider = probe;
  }
  for (const std::string& path : {std::string("splash.html"), std::string("/Splash.html"), std::string("/SPLASH.HTML"),
                                 std::string("/splash.html "), std::string("/splash.htm"), std::string(""),
                                 std::string("/"), std::string("//splash.html"), collider}) {
    EXPECT_FALSE(asset_lookup(table(), path).has_value()) << "'" << path << "'";
  }
  // A provider without entries has no slot to compare, and the lookup must still answer absent.
  AssetProvider empty;
  EXPECT_FALSE(asset_lookup(empty, "/index.html").has_value());
}

TEST(assets_table, DamagedStreamsAnswerAbsent) {
  const AssetRecord* page = record(table(), "/index.html");
  ASSERT_TRUE(page);
  std::vector<std::uint8_t> stream(page->data, page->data + page->size);
  std::vector<std::uint8_t> longer = stream;
  // The stream itself is intact here, so the lookup has to notice input left over after its end.
  longer.push_back(0x00);
  struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"cut short by one byte", {stream.begin(), stream.end() - 1}},
      {"cut to half", {stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2)}},
      {"empty", {}},
      {"bytes after the end of the stream", longer},
      {"not brotli at all", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same table with this one record's stream replaced.
    std::vector<AssetRecord> records(asset_entries(table()).begin(), asset_entries(table()).end());
    // The key and position stay the same, so the path still hashes to this record and reaches the
    // damaged bytes. The record points into c.bytes, which outlives the lookups.
    for (auto& r : records)
      if (r.key == "/index.html") r = {r.key, c.bytes.data(), c.bytes.size()};
    AssetProvider damaged = table();
    damaged.entries = records;
    EXPECT_FALSE(asset_lookup(damaged, "/index.html").has_value());
    // Damage to one stream must not affect its neighbours.
    EXPECT_TRUE(asset_lookup(damaged, "/splash.html").has_value());
  }
}

TEST(assets_table, NoCspHashes) {
  EXPECT_TRUE(asset_csp_hashes(table(), "/index.html").empty());
  EXPECT_TRUE(asset_csp_hashes(table(), "/nothing").empty());
  EXPECT_TRUE(asset_csp_hashes(*embedded_assets(), "/index.html").empty());
}

TEST(assets_table, EmbeddedTableCarriesThePages) {
  const AssetProvider& p = *embedded_assets();
  for (const char* page : {"/index.html", "/splash.html", "/migration.html"})
    EXPECT_TRUE(asset_lookup(p, page).has_value()) << page;
  // Covers each entry's slot, key comparison and unpacking without needing the source files.
  for (const auto& r : asset_entries(p)) EXPECT_TRUE(asset_lookup(p, r.key).has_value()) << r.key;
}

TEST(assets_table, WindowIconIsTheFaviconImage) {
  struct {
    const char* name;
    const GeneratedAssets* table;
  } tables[] = {{"placeholder", &generated::placeholder_table()}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(t.table->icon.has_value());
    auto ico = asset_lookup(t.table->provider, "/favicon.ico");
    ASSERT_TRUE(ico.has_value());
    int w = 0, h = 0;
    auto expected = pixbuf_rgba(*ico, w, h);
    EXPECT_EQ(t.table->icon->width, 256u);
    EXPECT_EQ(t.table->icon->height, 256u);
    // 256 * 256 pixels * 4 bytes = 262144. The size is asserted first because std::equal reads
    // that many bytes from rgba, a bare pointer with no length of its own.
    ASSERT_EQ(expected.size(), 262144u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.table->icon->rgba));
  }
  // The executable's own icon comes from the favicon it embeds.
  auto icon = default_window_icon();
  auto ico = asset_lookup(*embedded_assets(), "/favicon.ico");
  // The embedded pages may lack a favicon; then there must be no icon either.
  ASSERT_EQ(icon.has_value(), ico.has_value());
  if (icon) {
    int w = 0, h = 0;
    auto expected = pixbuf_rgba(*ico, w, h);
    ASSERT_EQ(expected.size(), std::size_t{icon->width} * icon->height * 4);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), icon->rgba));
  }
}

TEST(assets_table, IcoWithBmpImages) {
  // 256x256 BMP entries: 32-bit with alpha, and 24-bit whose transparency is in the mask.
  auto ico = [](int bpp) {
    // At 32 bits a row takes 256 * 32 / 8 = 1024 bytes, at 24 bits 768, and a mask row 256 / 8 =
    // 32. These are multiples of 4, so the rows need no padding.
    const std::uint32_t n = 256, stride = n * bpp / 8, mask_stride = n / 8;
    std::vector<std::uint8_t> dib(40 + stride * n + mask_stride * n, 0);
    auto put32 = [&](std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
      for (int i = 0; i < 4; i++) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
    };
    put32(dib, 0, 40);
    put32(dib, 4, n);
    // Inside an ICO the bitmap header counts the colour rows and the mask rows together, hence 512
    // for a 256-pixel image.
    put32(dib, 8, 2 * n);
    dib[12] = 1;
    dib[14] = static_cast<std::uint8_t>(bpp);
    // Bottom-up rows: the last stored row is the top of the picture. Mark its first pixel.
    std::size_t top = 40 + stride * (n - 1);
    dib[top + 0] = 30;  // blue
    dib[top + 1] = 20;  // green
    dib[top + 2] = 10;  // red
    if (bpp == 32) dib[top + 3] = 200;
    // Mask: the top row's second pixel transparent.
    dib[40 + stride * n + mask_stride * (n - 1)] = 0x40;
    // The zero width and height bytes at offsets 6 and 7 stand for 256, which does not fit in a
    // byte.
    std::vector<std::uint8_t> file = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, static_cast<std::uint8_t>(bpp), 0};
    file.resize(22);
    put32(file, 14, static_cast<std::uint32_t>(dib.size()));
    // The bitmap follows directly after the header and the single entry: 6 + 16 = 22.
    put32(file, 18, 22);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
  };
  auto i32 = ag::decode_ico(ico(32));
  ASSERT_TRUE(i32.ok()) << i32.error();
  // The stored bytes 30, 20, 10 are blue, green, red and come out as 10, 20, 30 with the stored
  // alpha 200. The second pixel was left at zero.
  EXPECT_EQ(std::vector<std::uint8_t>(i32->rgba.begin(), i32->rgba.begin() + 8),
            (std::vector<std::uint8_t>{10, 20, 30, 200, 0, 0, 0, 0}));
  auto i24 = ag::decode_ico(ico(24));
  ASSERT_TRUE(i24.ok()) << i24.error();
  // With no alpha stored, the mask supplies it: a clear bit gives 255 and a set bit gives 0.
  EXPECT_EQ(std::vector<std::uint8_t>(i24->rgba.begin(), i24->rgba.begin() + 8),
            (std::vector<std::uint8_t>{10, 20, 30, 255, 0, 0, 0, 0}));
  EXPECT_FALSE(ag::decode_ico(std::vector<std::uint8_t>{0, 0, 1, 0}).ok());
  auto small = ico(32);
  small[6] = 16;  // the directory now names a 16-pixel image only
  EXPECT_FALSE(ag::decode_ico(small).ok());
}

TEST(assets_table, PerfectHashForKeySetsOfManySizes) {
  // 5 and 6 lie on either side of the step from one pair to two; 1 is the smallest table.
  for (std::size_t n : {1u, 2u, 5u, 6u, 37u, 300u, 2000u}) {
    SCOPED_TRACE(n);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; i++) keys.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    auto h = ag::build_perfect_hash(keys);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->pairs.size(), (n + 4) / 5);
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; i++) {
      auto slot = asset_slot(h->pairs, n, h->hash_key, keys[i]);
      ASSERT_TRUE(slot);
      // The builder's own placement must agree with the function the lookup uses, or the generated
      // entries would be found in the wrong slots.
      EXPECT_EQ(*slot, h->slot_of[i]);
      slots.insert(*slot);
    }
    // n different slots for n keys means that no two keys collide.
    EXPECT_EQ(slots.size(), n);
    // The hash key must depend on the keys alone; otherwise the generated source would change from
    // one build to the next.
    auto again = ag::build_perfect_hash(keys);
    EXPECT_EQ(again->hash_key, h->hash_key);
  }
}

TEST(assets_table, SipHashMatchesTheReferenceVectors) {
  // The reference 128-bit SipHash-2-4 vector (key 00..0f, empty message) checks the rounds, the
  // key set-up and the output words; the 1-3 variant differs only in the number of rounds.
  const std::uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  auto h0 = siphash128<2, 4>("", k0, k1);
  EXPECT_EQ(h0.h1, 0xe6a825ba047f81a3ull);
  EXPECT_EQ(h0.h2, 0x930255c71472f66dull);
}

TEST(assets_table, GeneratorIsDeterministicAndPicksItsFolder) {
  TempDir d;
  // A folder with a file but no index.html, which the second run must pass over in favour of the
  // pages.
  d.write("dist/other.txt", "not a page set");
  auto out1 = d.path / "a.cpp", out2 = d.path / "b.cpp", out3 = d.path / "c.cpp";
  const std::string tool = ASSETGEN_EXE;
  const std::string pages = PLACEHOLDER_PAGES;
  ASSERT_EQ(run(tool + " --output " + out1.string() + " --input " + pages + " > /dev/null"), 0);
  ASSERT_EQ(run(tool + " --output " + out2.string() + " --depfile " + d.path.string() + "/b.d --input " +
                (d.path / "dist").string() + " --input " + (d.path / "missing").string() + " --input " + pages +
                " > /dev/null"),
            0);
  auto a = read_text(out1), b = read_text(out2);
  // Same files, same bytes (only the first line names the folder).
  EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
  // Shows that the matching outputs really contain streams and do not agree merely by being empty.
  EXPECT_NE(b.find("kStream"), std::string::npos);
  // The depfile names the files read and what a new index.html in a preferred folder would change.
  std::set<std::string> deps;
  {
    std::istringstream in(read_text(d.path / "b.d"));
    for (std::string line; std::getline(in, line);) {
      // Strips the indent and the trailing backslash, leaving one path per line. The target line
      // keeps its colon.
      auto first = line.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      line = line.substr(first);
      if (line.ends_with(" \\")) line.resize(line.size() - 2);
      deps.insert(line);
    }
  }
  EXPECT_TRUE(deps.count(out2.string() + ":"));
  EXPECT_TRUE(deps.count(pages + "/assets/placeholder.js"));
  // The folder is listed beside its files, so adding or removing a file there also triggers a new
  // run.
  EXPECT_TRUE(deps.count(pages + "/assets"));
  EXPECT_TRUE(deps.count((d.path / "dist").string()));
  EXPECT_TRUE(deps.count(d.path.string()));  // where "missing" would appear

  // Once the preferred folder holds index.html, it is the one embedded.
  d.write("dist/index.html", "<!doctype html><title>dist</title>");
  ASSERT_EQ(run(tool + " --output " + out3.string() + " --input " + (d.path / "dist").string() + " --input " + pages +
                " > /dev/null"),
            0);
  auto c = read_text(out3);
  // The output holds files from dist and none from the pages folder: one folder is chosen and the
  // inputs are not merged.
  EXPECT_NE(c.find("\"/other.txt\""), std::string::npos);
  EXPECT_EQ(c.find("\"/splash.html\""), std::string::npos);
  // Folders without a main page stop the build instead of embedding what is there.
  d.write("bare/style.css", "body{}");
  EXPECT_NE(run(tool + " --output " + out3.string() + " --input " + (d.path / "missing").string() + " --input " +
                (d.path / "bare").string() + " 2> /dev/null"),
            0);
  // out3 still holds the table from the previous run, so a failed run must leave its output file
  // untouched.
  EXPECT_NE(read_text(out3).find("\"/other.txt\""), std::string::npos) << "the table from before stays";
  // A favicon that does not decode stops the build with a message.
  d.write("dist/favicon.ico", "broken");
  // dist has its index.html by now, so the favicon is what makes this run fail.
  EXPECT_NE(run(tool + " --output " + out3.string() + " --input " + (d.path / "dist").string() + " 2> /dev/null"), 0);
}
