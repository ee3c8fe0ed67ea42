/*
 * Assembles the application's compiled-in manifest: names, version, windows, settings, assets and
 * access tables. build_app_manifest is the entry point; it calls the other builders, and a version
 * text that does not parse ends the process. The semantic-version functions parse, order and print
 * versions, and the bundle-type functions read a marker that packaging may have rewritten and
 * translate its code.
 */
#include "manifest/manifest.hpp"

#include "common/text.hpp"

#include <charconv>
#include <cstdlib>
#include <cstdio>

namespace vellora_launcher::manifest {

namespace {

constexpr std::string_view kAuthors = "The Vellora team";
constexpr std::string_view kDescription = "A launcher for the Vellora apps";
constexpr std::string_view kCrateName = "Vellora";

// The bundle-type marker: a text reference (address, length) in a data section of its own, so
// packaging can find and rewrite it. The address is relocated by the loader like any pointer.
struct MarkerRef {
  const char* text;
  std::uint64_t len;
};
// Stops the build if a change to the struct alters the size of the record in the section.
static_assert(sizeof(MarkerRef) == 16);
constexpr char kMarkerText[] = "MSI";
// The length leaves out the terminating zero: sizeof gives 4, so len is 3, the size bundle_type_of
// requires.
[[gnu::used, gnu::section(".vellora_bundle")]] const MarkerRef kBundleMarker{kMarkerText, sizeof(kMarkerText) - 1};

// The digits must fill the whole text and fit in 64 bits: "0" and "10" pass, while "", "01" and
// "1a" fail. After a failure out may be changed or still unset, so callers must not read it.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::vector<std::string> split_idents(std::string_view s) {
  std::vector<std::string> out;
  for (auto part : vellora::split_on(s, '.')) out.emplace_back(part);
  return out;
}

bool idents_ok(const std::vector<std::string>& ids) {
  for (auto& id : ids) {
    if (id.empty()) return false;
    // The cast is needed because isalnum is undefined for negative char values.
    for (char c : id)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  }
  return true;
}

// A failure to build compiled-in data is a broken build: end the process with the message.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  // Ends the process at once, without running destructors or exit handlers.
  std::_Exit(101);
}

}  // namespace

// Cuts pieces off the end, build part first because it may contain dashes. "2.1.10-rc.1+x-y" gives
// build "x-y", then pre-release "rc" and "1", and leaves 2.1.10 for the three numbers.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = split_idents(text.substr(plus + 1));
    if (!idents_ok(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = split_idents(text.substr(dash + 1));
    if (!idents_ok(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split_idents(text);
  if (parts.size() != 3) return std::nullopt;
  if (!parse_u64(parts[0], v.major) || !parse_u64(parts[1], v.minor) || !parse_u64(parts[2], v.patch))
    return std::nullopt;
  return v;
}

// Build identifiers take no part, so versions that differ only there compare as 0.
int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A version with pre-release identifiers comes before the same version without them.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); i++) {
    std::uint64_t na, nb;
    bool da = parse_u64(a.pre[i], na), db = parse_u64(b.pre[i], nb);
    // Compared as numbers, so 9 comes before 10, which a text comparison would reverse.
    if (da && db) {
      if (int c = cmp(na, nb)) return c;
    } else if (da != db) {
      // A numeric identifier comes before a textual one: 1.0.0-1 is lower than 1.0.0-a.
      return da ? -1 : 1;
    } else if (int c = a.pre[i].compare(b.pre[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the shorter list comes first: 1.0.0-a before
  // 1.0.0-a.1.
  return cmp(a.pre.size(), b.pre.size());
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); i++) s += (i ? "." : "-") + pre[i];
  for (size_t i = 0; i < build.size(); i++) s += (i ? "." : "+") + build[i];
  return s;
}

// The labels must match the window patterns in access_control.cpp; a window with any other label
// would fit no grant.
std::vector<WindowSpec> build_windows() {
  std::vector<WindowSpec> w;
  w.reserve(3);
  const Rgba black{0, 0, 0, 255};

  WindowSpec splash;
  splash.label = "splash_window";
  splash.page = "splash.html";
  splash.title = "Vellora Launcher";
  splash.width = 450;
  splash.height = 300;
  splash.min_width = 450;
  splash.min_height = 300;
  splash.resizable = false;
  splash.closable = true;
  splash.always_on_top = true;
  splash.visible = false;
  splash.decorations = false;
  w.push_back(splash);

  // Starts as a copy, so a change to the splash window's size, title or flags above also changes
  // this window unless it is overridden below.
  WindowSpec migration = splash;
  migration.label = "migration_window";
  migration.page = "migration.html";
  migration.closable = false;
  migration.background_colour = black;
  w.push_back(migration);

  WindowSpec main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Vellora Launcher";
  main.width = 800;
  main.height = 600;
  main.min_width = 800;
  main.min_height = 600;
  main.resizable = true;
  main.closable = true;
  main.always_on_top = false;
  main.visible = false;
  main.decorations = false;
  main.background_colour = black;
  w.push_back(main);
  return w;
}

// The match is exact and case counts. All codes have three characters, so swapping one for another
// leaves the marker's stored length right.
std::optional<std::string> bundle_type_of(std::string_view t) {
  if (t.size() != 3) return std::nullopt;
  if (t == "DEB") return "deb";
  if (t == "RPM") return "rpm";
  if (t == "APP") return "appimage";
  if (t == "MSI") return "msi";
  if (t == "NSS") return "nsis";
  return std::nullopt;
}

std::string_view bundle_type_marker_text() {
  // Read through a volatile view so the compiler cannot fold the packaged text into a constant.
  const volatile MarkerRef* m = &kBundleMarker;
  // With the marker as built this yields "MSI", which bundle_type_of turns into "msi".
  return std::string_view(m->text, m->len);
}

AppManifest build_app_manifest() {
  AppManifest m;
  m.product_name = std::string("Vellora");
  m.main_binary_name = std::string("Vellora");
  m.version = std::string("2.1.10");
  m.identifier = "com.vellora.launcher";

  m.windows = build_windows();
  m.security = build_security_settings();
  m.app = build_app_switches();
  m.build = build_build_settings();
  m.bundle = build_bundle_settings();
  m.plugin_settings = build_plugin_settings();
  // A pointer to the table inside the executable, which the manifest does not own.
  m.assets = embedded_assets();

  m.package_info.name = "Vellora";
  // The same version text is also assigned to m.version above, so the two must be changed
  // together.
  auto version = parse_semver(std::string("2.1.10"));
  if (!version) fatal("the compiled-in package version does not parse");
  m.package_info.version = *version;
  m.package_info.authors = kAuthors;
  m.package_info.description = kDescription;
  m.package_info.crate_name = kCrateName;

  m.access_control = build_access_control();
  m.default_window_icon = default_window_icon();
  return m;
}

}  // namespace vellora_launcher::manifest
