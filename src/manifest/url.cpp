/*
 * Parses absolute addresses into their components, largely by the rules of the WHATWG URL
 * standard, and writes them back as text. parse_url cleans the input, reads the scheme and then
 * cuts off authority, fragment and query, leaving the path for last. Hosts pass through
 * parse_host, which sends numeric names to the IPv4 reader and bracketed ones to the IPv6 reader
 * and writer, while hierarchical paths pass through resolve_path. Equivalent spellings thus end in
 * one form, which lets the scope patterns compare plain characters. The first error ends the
 * parse, and no mutable state is shared.
 */
#include "manifest/url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/text.hpp"

namespace vellora_launcher::manifest {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked is_hex first; other characters give meaningless values.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// The groups of characters that encode must escape, by the component being written. Controls and
// bytes above "~" are in each of them; Path extends Query, and Userinfo extends Path.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(Set set, unsigned char c) {
  if (c < 0x20 || c > 0x7e) return true;
  if (set == Set::C0) return false;
  if (set == Set::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == Set::Query) return query;
  if (set == Set::SpecialQuery) return query || c == '\'';
  bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == Set::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// "%" is in none of the sets, so an escape already present stays as it is: "%20" does not become
// "%2520", and encoding a serialised component again leaves it unchanged.
std::string encode(std::string_view s, Set set) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(set, c)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    // A "%" without two hex digits behind it is copied literally. In a host that leftover "%" is
    // then refused by parse_host.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Dots may also be spelt "%2e" in either case, so "/a/%2e%2e/b" resolves to "/b" just as "/a/../b"
// does.
bool single_dot(std::string_view s) { return s == "." || equals_ci(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_ci(s, ".%2e") || equals_ci(s, "%2e.") || equals_ci(s, "%2e%2e");
}

// One IPv4 part in decimal, octal ("0" prefix) or hex ("0x" prefix).
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Reached with nothing left for a bare "0x", which counts as zero. A part that was empty from
  // the start is refused by parse_ipv4 itself.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    // Before this check v is at most 16 times a value near 2^40, so 64 bits suffice. The remaining
    // characters go unread, which is harmless to the result because parse_ipv4 refuses a number
    // this large in any position.
    if (v > 0xFFFFFFFFull * 256) return v;  // already out of range; stop growing
  }
  return v;
}

// Decides from the last label alone whether a host must be an IPv4 address; one trailing dot is
// ignored. "a.08" therefore goes to parse_ipv4 and fails there, instead of passing as a name.
bool ends_in_number(std::string_view host) {
  auto parts = vellora::split_on(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

vellora::Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = vellora::split_on(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return vellora::Err("invalid IPv4 address");
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n || p.empty()) return vellora::Err("invalid IPv4 address");
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); i++)
    if (nums[i] > 255) return vellora::Err("invalid IPv4 address");
  std::uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return vellora::Err("invalid IPv4 address");
  std::uint64_t v = nums.back();
  for (size_t i = 0; i + 1 < nums.size(); i++) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// The standard's IPv6 parser: eight 16-bit pieces, "::" once for a run of zeros, and a dotted
// IPv4 address as the last two pieces.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  size_t piece = 0, p = 0;
  std::optional<size_t> compress;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // `compress` records the index just behind the "::", and the increment reserves one zero piece
    // for it. Pieces read later are stored from there on and moved to the end after the loop.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      // A second "::" would leave the lengths of the two zero runs undetermined.
      if (compress) return std::nullopt;
      p++;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      p++;
      length++;
    }
    if (at(p) == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      // The digits before the dot were read as hexadecimal, so the position goes back and they are
      // read again as decimal. The address needs two free pieces, hence the limit of 6 above.
      p -= length;
      int seen = 0;
      while (p < in.size()) {
        if (seen > 0) {
          if (in[p] != '.' || seen >= 4) return std::nullopt;
          p++;
        }
        if (!is_digit(at(p))) return std::nullopt;
        std::optional<unsigned> v4;
        while (is_digit(at(p))) {
          const unsigned d = static_cast<unsigned>(in[p] - '0');
          if (!v4) v4 = d;
          else if (*v4 == 0) return std::nullopt;
          else v4 = *v4 * 10 + d;
          if (*v4 > 255) return std::nullopt;
          p++;
        }
        // Two decimal numbers share one piece: 127 and 0 give 127 * 256 + 0 = 0x7f00. The piece
        // index advances after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        if (++seen == 2 || seen == 4) piece++;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      // A single ":" at the end is an error, while in "1::" a second colon follows and is handled
      // by the next turn of the loop.
      if (++p == in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces behind the "::" to the end, last one first, leaving zeros in the gap. For
    // "::1" the 1 was stored at index 1 with compress = 1, so one swap puts it at index 7.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      piece--;
      swaps--;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// The standard's IPv6 serialisation: lower-case hexadecimal without leading zeros, the first
// longest run of two or more zero pieces written "::". One text per address, so that a scope
// entry naming an address matches every spelling of it.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  std::optional<size_t> compress;
  // Starting at 1 keeps a lone zero piece from being shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && a[j] == 0) j++;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char buf[8];
  for (size_t i = 0; i < 8; i++) {
    if (compress && i == *compress) {
      // Behind an earlier piece one colon is already written, so a single one completes the "::".
      // Pieces 1,0,0,2,0,0,0,3 come out as "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ":";
  }
  return out;
}

vellora::Result<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with("[")) {
    if (!input.ends_with("]") || input.size() < 3) return vellora::Err("invalid IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return vellora::Err("invalid IPv6 address");
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (!special) {
    // An opaque host may not hold what the standard forbids in any host: a blank here would be
    // cut off when the serialised address is read again, giving another host.
    for (char c : input)
      if (c == '\0' || c == ' ' || std::string_view("<>[\\]^|").find(c) != std::string_view::npos)
        return vellora::Err("invalid host");
    return encode(input, Set::C0);
  }
  // Decoding precedes the character checks, so "%2F" is refused like a literal "/", and
  // "ex%41mple" becomes "example" after lower-casing.
  std::string host = percent_decode(input);
  if (host.empty()) return vellora::Err("empty host");
  for (char& c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return vellora::Err("international host names are not supported");
    if (u <= 0x20 || u == 0x7f || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos)
      return vellora::Err("invalid host");
    c = lower(c);
  }
  // Runs on the decoded, lower-case text, so an escaped digit cannot keep a numeric host from
  // being read as an address.
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// "C:" or "C|": how a Windows drive starts a file: path.
bool windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

// `file` turns on the drive-letter rules of file: paths: a first segment "C|" is written "C:", and
// ".." never climbs above the drive.
std::string resolve_path(std::string_view raw, bool special, bool file) {
  std::string text(raw);
  if (special)
    for (char& c : text)
      if (c == '\\') c = '/';
  if (text.empty()) return "/";
  std::string_view rest(text);
  // Only one leading slash is dropped. Further ones make empty segments, which are kept, so "//x"
  // stays "//x".
  if (rest.front() == '/') rest.remove_prefix(1);
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (true) {
    auto slash = rest.find('/', start);
    segs.push_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < segs.size(); i++) {
    bool last = i + 1 == segs.size();
    if (double_dot(segs[i])) {
      const bool at_drive = file && out.size() == 1 && windows_drive_letter(out[0]);
      if (!out.empty() && !at_drive) out.pop_back();
      // A dot segment in last place leaves an empty segment behind, which keeps the trailing
      // slash: "/a/b/.." becomes "/a/".
      if (last) out.emplace_back();
    } else if (single_dot(segs[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode(segs[i], Set::Path));
      if (file && out.size() == 1 && windows_drive_letter(out[0])) out[0][1] = ':';
    }
  }
  std::string path;
  for (auto& s : out) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

// Compares exactly, so the scheme must already be in lower case, as parse_url makes it.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

vellora::Result<Url> parse_url(std::string_view text) {
  // Leading and trailing controls and blanks are dropped, tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string in;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  Url u;
  size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return vellora::Err("relative URL without a base");
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) i++;
  if (i >= in.size() || in[i] != ':') return vellora::Err("relative URL without a base");
  for (size_t k = 0; k < i; k++) u.scheme += lower(in[k]);
  std::string_view rest = std::string_view(in).substr(i + 1);
  // Special schemes need a non-empty host, except file:, and treat a backslash as a slash.
  bool special = is_special_scheme(u.scheme);

  bool has_authority = false;
  if (u.scheme == "file") {
    // A file: address has a host only after "//" (either slash may be a backslash), and the host
    // is a bare name or address: no user, no port. "file:/@:/x" is the path "/@:/x" on no host;
    // reading "@:" as an empty user and port, as the other special schemes would, gave an address
    // whose serialised form "file:///x" read back as another one.
    u.host = "";
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      const auto host_text = rest.substr(0, rest.find_first_of("/\\?#"));
      // "file://C:/x" names a drive, not a host: the drive starts the path.
      if (!windows_drive_letter(host_text)) {
        rest.remove_prefix(host_text.size());
        if (!host_text.empty()) {
          auto host = parse_host(host_text, true);
          if (!host) return vellora::Err(host.error());
          // The local machine has one spelling: none.
          if (*host != "localhost") u.host = std::move(*host);
        }
      }
    }
  } else if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
    std::string_view auth = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The last "@" separates the user part from the host, so in "a@b@host" the host is "host" and
    // the user name becomes "a%40b".
    auto at = auth.rfind('@');
    if (at != std::string_view::npos) {
      auto info = auth.substr(0, at);
      auth = auth.substr(at + 1);
      // The first colon ends the user name; later ones belong to the password and are written
      // "%3A".
      auto colon = info.find(':');
      u.username = encode(info.substr(0, colon), Set::Userinfo);
      if (colon != std::string_view::npos) u.password = encode(info.substr(colon + 1), Set::Userinfo);
    }
    std::string_view host_text = auth, port_text;
    bool has_port = false;
    // A bracketed host holds colons of its own, so the port is looked for only behind the "]".
    if (auth.starts_with("[")) {
      auto close = auth.find(']');
      if (close == std::string_view::npos) return vellora::Err("invalid IPv6 address");
      host_text = auth.substr(0, close + 1);
      auto after = auth.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return vellora::Err("invalid host");
        port_text = after.substr(1);
        has_port = true;
      }
    } else if (auto colon = auth.find(':'); colon != std::string_view::npos) {
      host_text = auth.substr(0, colon);
      port_text = auth.substr(colon + 1);
      has_port = true;
    }
    if (host_text.empty() && special) return vellora::Err("empty host");
    if (host_text.empty()) {
      u.host = "";
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return vellora::Err(host.error());
      u.host = std::move(*host);
    }
    // A colon with nothing behind it counts as no port.
    if (has_port && !port_text.empty()) {
      std::uint32_t port = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return vellora::Err("invalid port number");
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after every digit keeps the number small enough that a long digit string cannot
        // overflow it.
        if (port > 65535) return vellora::Err("invalid port number");
      }
      if (default_port(u.scheme) != port) u.port = static_cast<std::uint16_t>(port);
    }
  }

  // The fragment is cut off before the query is looked for, because a "?" behind "#" belongs to
  // the fragment: "/a#b?c" has no query.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = encode(rest.substr(hash + 1), Set::Fragment);
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    // An empty query is stored as present, so the "?" of "/a?" survives serialisation.
    u.query = encode(rest.substr(q + 1), special ? Set::SpecialQuery : Set::Query);
    rest = rest.substr(0, q);
  }
  // An empty path becomes "/" for special schemes but stays empty for others that have a host.
  // Without a host, other schemes keep their path unresolved, dot segments included.
  if (special || (has_authority && !rest.empty())) u.path = resolve_path(rest, special, u.scheme == "file");
  else if (has_authority) u.path = "";
  else u.path = encode(rest, Set::C0);  // an opaque path (data:, mailto:)
  return u;
}

std::string Url::serialize() const {
  std::string s = scheme + ":";
  if (host) {
    s += "//";
    if (!username.empty() || !password.empty()) {
      s += username;
      if (!password.empty()) s += ":" + password;
      s += "@";
    }
    s += *host;
    if (port) s += ":" + std::to_string(*port);
  }
  s += path;
  if (query) s += "?" + *query;
  if (fragment) s += "#" + *fragment;
  return s;
}

}  // namespace vellora_launcher::manifest
