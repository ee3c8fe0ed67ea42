#include "cmd/zip_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "cmd/data_dirs.hpp"
#include "cmd/deflate64.hpp"
#include "common/utf8_path.hpp"
#include "platform/file_io.hpp"
#include "platform/write_back.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

namespace {

// Names that Windows opens as a device in any folder, with or without an extension.
bool is_device_name(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  if (base.size() >= 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
    const std::string_view n = std::string_view(base).substr(3);
    // COM0..COM9, and the superscript digits one to three, which Windows also takes.
    return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xc2\xb9" || n == "\xc2\xb2" || n == "\xc2\xb3";
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> sanitised_components(std::string_view name) {
  if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  std::vector<std::string> out;
  size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    size_t sep = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    // A drive prefix ("C:") of the whole name goes, also when a name follows it without a
    // separator ("C:evil.exe"): Windows reads that as a path relative to the drive's own current
    // folder, which joined onto the target would land outside it.
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      part.remove_prefix(2);
    first = false;
    if (!part.empty() && part != "." && part != "..") {
      // Anywhere else a ":" makes a drive-relative path ("App/D:x" joined replaces the whole
      // path) or names a stream of a file; Windows drops a trailing dot or space (".. " is the
      // parent); and a device name opens the device. None of these is a plain name.
      if (is_misread_by_windows(part) || is_device_name(part))
        return std::nullopt;
      out.emplace_back(part);
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return out;
}

namespace {

struct Entry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t csize = 0;
  std::uint64_t usize = 0;
  std::uint64_t offset = 0;
  std::uint64_t data_start = 0;  // where the compressed bytes begin, from the local header
};

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

bool pread_all(int fd, std::uint8_t* buf, size_t n, std::uint64_t off) {
  size_t done = 0;
  while (done < n) {
    long long r = platform::read_at(fd, buf + done, n - done, off + done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t n) {
  auto p = static_cast<const char*>(data);
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The entries of the central directory (ZIP64 included), in the order their data lies in the
// file, which is the order a reader walking the archive meets them.
vellora::Result<std::vector<Entry>> central_directory(int fd) {
  std::uint64_t size = 0;
  if (!platform::file_size(fd, size)) return vellora::Err("cannot examine the archive");
  if (size < 22) return vellora::Err("not a ZIP archive (too short)");
  const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 65535 + 20);
  std::vector<std::uint8_t> tail(tail_len);
  if (!pread_all(fd, tail.data(), tail.size(), size - tail_len)) return vellora::Err("cannot read the archive");
  std::int64_t eocd = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tail_len) - 22; i >= 0; i--) {
    const std::uint8_t* p = tail.data() + i;
    if (u32(p) == 0x06054b50 && static_cast<std::uint64_t>(i) + 22 + u16(p + 20) <= tail_len) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return vellora::Err("not a ZIP archive (no end of central directory)");
  const std::uint8_t* e = tail.data() + eocd;
  std::uint64_t count = u16(e + 10), cd_size = u32(e + 12), cd_offset = u32(e + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (eocd < 20 || u32(e - 20) != 0x07064b50) return vellora::Err("ZIP64 locator missing");
    std::uint64_t z64 = u64(e - 20 + 8);
    std::uint8_t rec[56];
    if (z64 + 56 > size || !pread_all(fd, rec, sizeof rec, z64) || u32(rec) != 0x06064b50)
      return vellora::Err("ZIP64 end of central directory damaged");
    count = u64(rec + 32);
    cd_size = u64(rec + 40);
    cd_offset = u64(rec + 48);
  }
  if (cd_offset > size || cd_size > size - cd_offset) return vellora::Err("central directory out of bounds");
  std::vector<std::uint8_t> cd(cd_size);
  if (cd_size && !pread_all(fd, cd.data(), cd.size(), cd_offset)) return vellora::Err("cannot read the central directory");

  std::vector<Entry> entries;
  size_t pos = 0;
  for (std::uint64_t k = 0; k < count; k++) {
    if (pos + 46 > cd.size() || u32(cd.data() + pos) != 0x02014b50) return vellora::Err("central directory damaged");
    const std::uint8_t* h = cd.data() + pos;
    Entry en;
    en.flags = u16(h + 8);
    en.method = u16(h + 10);
    en.crc = u32(h + 16);
    en.csize = u32(h + 20);
    en.usize = u32(h + 24);
    size_t nlen = u16(h + 28), xlen = u16(h + 30), clen = u16(h + 32);
    en.offset = u32(h + 42);
    if (pos + 46 + nlen + xlen + clen > cd.size()) return vellora::Err("central directory damaged");
    en.name.assign(reinterpret_cast<const char*>(h + 46), nlen);
    // ZIP64 sizes and offset, present only for the fields that overflowed, in this order.
    const std::uint8_t* x = h + 46 + nlen;
    for (size_t xp = 0; xp + 4 <= xlen;) {
      std::uint16_t id = u16(x + xp), len = u16(x + xp + 2);
      if (xp + 4 + len > xlen) break;
      if (id == 0x0001) {
        const std::uint8_t* d = x + xp + 4;
        size_t dp = 0;
        if (en.usize == 0xFFFFFFFF && dp + 8 <= len) { en.usize = u64(d + dp); dp += 8; }
        if (en.csize == 0xFFFFFFFF && dp + 8 <= len) { en.csize = u64(d + dp); dp += 8; }
        if (en.offset == 0xFFFFFFFF && dp + 8 <= len) { en.offset = u64(d + dp); dp += 8; }
      }
      xp += 4 + len;
    }
    entries.push_back(std::move(en));
    pos += 46 + nlen + xlen + clen;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  return entries;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Copies one entry's unpacked bytes into `out`, checking the CRC-32 and the length.
// libarchive checks the CRC-32 of the entries it decodes itself (a mismatch fails the read), so
// the sum is computed here only for the entries we decode: stored and Deflate64.
class EntryWriter {
 public:
  EntryWriter(int fd, const Entry& en, bool check_crc) : fd_(fd), en_(en), check_crc_(check_crc) {}
  bool put(const void* data, size_t n) {
    // An entry that unpacks to more than its listed length is refused before the surplus is
    // written: a small archive must not fill the disk behind a small declared size.
    if (n > en_.usize - written_) {
      too_long_ = true;
      return false;
    }
    if (check_crc_) crc_ = crc32_z(crc_, static_cast<const Bytef*>(data), n);
    written_ += n;
    return write_all(fd_, data, n);
  }
  // Why the last put failed: the entry's length, or the write itself.
  std::string put_error() const {
    return too_long_ ? "entry " + en_.name + " is longer than its listed length" : "cannot write " + en_.name;
  }
  vellora::Result<void> finish() const {
    if (written_ != en_.usize) return vellora::Err("length mismatch in " + en_.name);
    if (check_crc_ && crc_ != en_.crc) return vellora::Err("CRC mismatch in " + en_.name);
    return vellora::Ok();
  }

 private:
  int fd_;
  const Entry& en_;
  bool check_crc_;
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t written_ = 0;
  bool too_long_ = false;
};

// The buffer through which every entry of an archive is copied: made once per archive, not per
// entry, which for an archive of many small files was a megabyte allocated and cleared for each.
using CopyBuffer = std::span<std::uint8_t>;

vellora::Result<void> copy_raw(int zip_fd, const Entry& en, EntryWriter& w, CopyBuffer buf) {
  std::uint64_t left = en.csize, off = en.data_start;
  while (left) {
    size_t n = static_cast<size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (!pread_all(zip_fd, buf.data(), n, off)) return vellora::Err("truncated entry " + en.name);
    if (!w.put(buf.data(), n)) return vellora::Err(w.put_error());
    left -= n;
    off += n;
  }
  return vellora::Ok();
}

vellora::Result<void> inflate64_entry(int zip_fd, const Entry& en, EntryWriter& w) {
  std::uint64_t off = en.data_start, left = en.csize;
  ByteSource in = [&](std::uint8_t* buf, size_t n) -> long {
    n = static_cast<size_t>(std::min<std::uint64_t>(n, left));
    if (n == 0) return 0;
    if (!pread_all(zip_fd, buf, n, off)) return -1;
    off += n;
    left -= n;
    return static_cast<long>(n);
  };
  bool write_failed = false;
  ByteSink out = [&](const std::uint8_t* data, size_t n) {
    if (!w.put(data, n)) write_failed = true;
    return !write_failed;
  };
  std::string why;
  if (!inflate_deflate64(in, out, why))
    return vellora::Err(write_failed ? w.put_error() : "Deflate64 data damaged in " + en.name + ": " + why);
  return vellora::Ok();
}

// An LZMA entry names its dictionary size in its own header, and the decoder allocates all of it
// before the first byte: a header from a hostile server could ask for gigabytes to unpack a few
// bytes. No dictionary beyond what the entry unpacks to is of use (writers round it up to the
// next of their sizes, so twice that is allowed), and a larger one is refused unless it is within
// what writers' presets use (64 MiB at the highest); none beyond 1.5 GiB, far above any preset,
// whatever the entry claims to unpack to.
vellora::Result<void> check_lzma_dictionary(int zip_fd, const Entry& en) {
  std::uint8_t head[9];
  if (en.csize < sizeof head || !pread_all(zip_fd, head, sizeof head, en.data_start))
    return vellora::Err("truncated entry " + en.name);
  const unsigned props_size = head[2] | (head[3] << 8);
  if (props_size < 5) return vellora::Err("LZMA data damaged in " + en.name);
  const std::uint64_t dictionary = static_cast<std::uint64_t>(head[5]) | (static_cast<std::uint64_t>(head[6]) << 8) |
                                   (static_cast<std::uint64_t>(head[7]) << 16) | (static_cast<std::uint64_t>(head[8]) << 24);
  const std::uint64_t twice = en.usize > (UINT64_MAX >> 1) ? UINT64_MAX : en.usize * 2;
  if (dictionary > std::min<std::uint64_t>(std::max<std::uint64_t>(twice, 64u << 20), 3ull << 29))
    return vellora::Err("the LZMA entry " + en.name + " asks for a dictionary of " + std::to_string(dictionary) +
                        " bytes to unpack " + std::to_string(en.usize));
  return vellora::Ok();
}

// The methods unpacked: stored, deflate, Deflate64, bzip2, LZMA, Zstandard and PPMd.
bool unpacked_method(std::uint16_t method) {
  switch (method) {
    case 0: case 8: case 9: case 12: case 14: case 93: case 98: return true;
    default: return false;
  }
}

// libarchive decodes each entry by the method its local header names, while every check here reads
// the central directory: the two must agree, or an entry listed as deflate could reach the LZMA
// decoder with a dictionary nobody looked at. Checked for every entry before any is unpacked,
// however libarchive pairs its entries with ours. Records where each entry's data begins.
vellora::Result<void> check_entry_headers(int zip_fd, std::vector<Entry>& entries) {
  for (Entry& en : entries) {
    if (!unpacked_method(en.method))
      return vellora::Err("the entry " + en.name + " uses compression method " + std::to_string(en.method) +
                          ", which is not unpacked");
    std::uint8_t lh[30];
    if (!pread_all(zip_fd, lh, sizeof lh, en.offset) || u32(lh) != 0x04034b50)
      return vellora::Err("local header damaged for " + en.name);
    if (u16(lh + 8) != en.method || (u16(lh + 6) & 0x1) != (en.flags & 0x1))
      return vellora::Err("the local header of " + en.name + " does not match its listing");
    en.data_start = en.offset + 30 + u16(lh + 26) + u16(lh + 28);
    if (en.method == 14 && en.usize > 0)
      if (auto fits = check_lzma_dictionary(zip_fd, en); !fits) return fits;
  }
  return vellora::Ok();
}

vellora::Result<void> libarchive_entry(archive* a, archive_entry* ae, const Entry& en, EntryWriter& w,
                                       CopyBuffer buf) {
  // Link information is ignored: a link entry becomes a file holding the stored target text.
  if (archive_entry_filetype(ae) == AE_IFLNK) {
    const char* target = archive_entry_symlink(ae);
    if (target && !w.put(target, std::strlen(target))) return vellora::Err(w.put_error());
    return vellora::Ok();
  }
  while (true) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) {
      const char* msg = archive_error_string(a);
      return vellora::Err("cannot unpack " + en.name + ": " + (msg ? msg : "unknown error"));
    }
    if (n == 0) return vellora::Ok();
    if (!w.put(buf.data(), static_cast<size_t>(n))) return vellora::Err(w.put_error());
  }
}

// Whether `target`, read the way the system reads it (on Windows that resolves drive-relative
// parts and drops trailing dots and spaces), lies below `dest`: the last check before anything is
// written, whatever the name checks above let through.
bool lies_below(const fs::path& dest, const fs::path& target) {
  std::error_code ec;
  fs::path d = fs::absolute(dest, ec).lexically_normal();
  if (ec) return false;
  const fs::path t = fs::absolute(target, ec).lexically_normal();
  if (ec) return false;
  if (d.has_relative_path() && d.filename().empty()) d = d.parent_path();
  auto [di, ti] = std::mismatch(d.begin(), d.end(), t.begin(), t.end());
  return di == d.end() && ti != t.end() && !ti->empty();
}

}  // namespace

vellora::Result<void> unpack_zip(const fs::path& archive_path, const fs::path& dest) {
  Fd zip_fd(platform::open_file(archive_path, platform::OpenFor::Read));
  if (zip_fd.get() < 0) return vellora::Err("cannot open the archive");
  auto listed = central_directory(zip_fd.get());
  if (!listed) return vellora::Err(listed.error());
  std::vector<Entry>& entries = listed.value();

  std::vector<std::vector<std::string>> names;
  names.reserve(entries.size());
  for (const Entry& en : entries) {
    auto plain = sanitised_components(en.name);
    if (!plain) return vellora::Err("the entry " + en.name + " has a part that is not a plain file name");
    names.push_back(std::move(*plain));
  }
  // One top folder shared (as a whole component) by every entry of a multi-entry archive goes.
  if (entries.size() >= 2 && !names[0].empty()) {
    const std::string top = names[0][0];
    bool shared = std::all_of(names.begin(), names.end(), [&](const auto& n) { return !n.empty() && n[0] == top; });
    if (shared)
      for (auto& n : names) n.erase(n.begin());
  }

  // What the listing says the files will take must fit on the disk with a reserve to spare: the
  // disk also holds config.json, the log and the installed versions, whose writes must not fail
  // because an archive took the last of it. The reserve is 512 MiB, or 5 % of a smaller disk.
  std::uint64_t total = 0;
  for (const Entry& en : entries) total = en.usize > UINT64_MAX - total ? UINT64_MAX : total + en.usize;
  std::error_code space_ec;
  const fs::space_info space = fs::space(dest, space_ec);
  if (!space_ec) {
    const std::uint64_t reserve = std::min<std::uint64_t>(512ull << 20, space.capacity / 20);
    if (total > space.available || space.available - total < reserve)
      return vellora::Err("the archive unpacks to " + std::to_string(total) +
                          " bytes, more than the disk has free beyond its reserve of " + std::to_string(reserve) +
                          " bytes (" + std::to_string(space.available) + " bytes free)");
  }

  if (auto agreed = check_entry_headers(zip_fd.get(), entries); !agreed) return agreed;

  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
#ifdef _WIN32
  const int opened = archive_read_open_filename_w(a.get(), archive_path.c_str(), 1 << 20);
#else
  const int opened = archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 20);
#endif
  if (opened != ARCHIVE_OK) {
    const char* msg = archive_error_string(a.get());
    return vellora::Err(std::string("cannot read the archive: ") + (msg ? msg : "unknown error"));
  }

  // Every file unpacked, and every folder that holds one, `dest` included: flushed once all is
  // written.
  std::vector<fs::path> files;
  std::set<fs::path> folders = {dest};
  const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(1 << 20);
  const CopyBuffer buf(storage.get(), 1 << 20);
  const auto note_folders = [&](fs::path p) {
    for (; p != dest && folders.insert(p).second; p = p.parent_path()) {
    }
  };
  for (size_t k = 0; k < entries.size(); k++) {
    const Entry& en = entries[k];
    archive_entry* ae = nullptr;
    int r = archive_read_next_header(a.get(), &ae);
    if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) {
      const char* msg = archive_error_string(a.get());
      return vellora::Err("cannot read the entry " + en.name + ": " + (msg ? msg : "unexpected end"));
    }
    if (names[k].empty()) continue;
    fs::path target = dest;
    for (const auto& c : names[k]) target /= vellora::path_from_utf8(c);
    if (!lies_below(dest, target)) return vellora::Err("the entry " + en.name + " would be written outside the folder");
    std::error_code ec;
    if (!en.name.empty() && en.name.back() == '/') {
      fs::create_directories(target, ec);
      if (ec) return vellora::Err("cannot create the folder " + vellora::path_to_utf8(target));
      note_folders(target);
      continue;
    }
    if (en.flags & 0x1) return vellora::Err("encrypted entry " + en.name);
    if (en.method != 0 && en.method != 9 && archive_entry_size_is_set(ae) &&
        static_cast<std::uint64_t>(archive_entry_size(ae)) != en.usize)
      return vellora::Err("archive listing mismatch at " + en.name);
    fs::create_directories(target.parent_path(), ec);
    if (ec) return vellora::Err("cannot create the folder " + vellora::path_to_utf8(target.parent_path()));
    note_folders(target.parent_path());
    Fd out(platform::open_file(target, platform::OpenFor::CreateTruncate, {.no_follow = true}));
    if (out.get() < 0) return vellora::Err("cannot create the file " + vellora::path_to_utf8(target));
    // libarchive's LZMA reader fails on a stream that decodes to nothing, which writers other than
    // 7-Zip make of an empty file: an LZMA entry listed as empty is written empty without it, and
    // its listed CRC is checked here instead.
    const bool empty_lzma = en.method == 14 && en.usize == 0;
    EntryWriter w(out.get(), en, en.method == 0 || en.method == 9 || empty_lzma);
    vellora::Result<void> body = en.method == 0   ? copy_raw(zip_fd.get(), en, w, buf)
                                 : en.method == 9 ? inflate64_entry(zip_fd.get(), en, w)
                                 : empty_lzma     ? vellora::Result<void>(vellora::Ok())
                                                  : libarchive_entry(a.get(), ae, en, w, buf);
    if (!body) return body;
    if (auto done = w.finish(); !done) return done;
    // The disk starts on this file while the next ones are unpacked; the flush comes below.
    platform::start_write_back(out.get());
    if (::close(out.release()) != 0) return vellora::Err("cannot write " + vellora::path_to_utf8(target));
    files.push_back(std::move(target));
  }
  // On the disk before anything records the new version: the caller names it in config.json and
  // removes the old one next, and a power cut must not leave that record over empty files. Every
  // file's data first, then the folders' entries, the deepest first.
  for (const fs::path& f : files)
    if (!platform::sync_data_of(f)) return vellora::Err("cannot write " + vellora::path_to_utf8(f));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) platform::sync_folder(*it);
  return vellora::Ok();
}

}  // namespace vellora_launcher::cmd
