#include "cmd/scan.hpp"

#include <functional>

#include "cmd/cmd_log.hpp"
#include "cmd/config_store.hpp"
#include "common/utf8_path.hpp"
#include "paths/paths.hpp"
#include "platform/folders.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

std::optional<std::vector<std::uint32_t>> parse_version(std::string_view text) {
  std::vector<std::uint32_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!part.empty() && part[0] == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
      if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    parts.push_back(static_cast<std::uint32_t>(v));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

namespace {

// One or more ASCII digits, a dot, digits, a dot, digits: the whole text.
bool is_version_component(std::string_view s) {
  int groups = 0;
  size_t i = 0;
  while (true) {
    size_t begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
    if (i == begin) return false;
    groups++;
    if (i == s.size()) return groups == 3;
    if (s[i] != '.' || groups == 3) return false;
    i++;
  }
}

std::string version_from_exe_path(const std::string& plain) {
  std::vector<std::string> comps;
  size_t start = 0;
  while (true) {
    size_t sep = plain.find(fs::path::preferred_separator, start);
    comps.push_back(plain.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  for (auto it = comps.rbegin(); it != comps.rend(); ++it)
    if (is_version_component(*it)) return *it;
  return "";
}

// Calls `each` with the path of every entry of `dir` ("." and ".." left out), in the order the
// system lists them; false when `dir` cannot be listed at all. A step of the listing that fails
// (an I/O error of the file system on one entry) passes over that step and the listing goes on
// with the next: the standard directory iterator would end the whole listing there, and every
// application listed after it would look uninstalled. So does a name that cannot be read as text
// (on Windows one with an unpaired UTF-16 surrogate, on Linux one that is not UTF-8), which no
// application's folder or version has. A folder whose steps keep failing ends the listing after
// a bounded number of tries.
bool list_entries(const fs::path& dir, const std::function<void(const fs::path&, const std::string&)>& each) {
  platform::FolderListing listing(dir);
  if (!listing.is_open()) return false;
  constexpr int kFailedStepsInARow = 16;
  int failed = 0;
  platform::FolderEntry e;
  while (failed < kFailedStepsInARow) {
    const auto step = listing.next(e);
    if (step == platform::FolderListing::Step::End) break;
    if (step == platform::FolderListing::Step::Failed) {
      failed++;
      continue;
    }
    failed = 0;
    auto name = vellora::path_to_utf8_checked(e.path.filename());
    if (!name || !is_valid_utf8(*name)) continue;
    each(e.path, *name);
  }
  return true;
}

// The executable of one version folder, or nothing.
std::optional<fs::path> find_exe(const fs::path& version_dir, const std::string& name) {
  std::error_code ec;
  fs::path own = join_path(version_dir, name + ".exe");
  if (fs::is_regular_file(own, ec)) return own;
  fs::path earlier = join_path(version_dir, "Brackwold" + name + ".exe");
  if (fs::is_regular_file(earlier, ec)) return earlier;
  return std::nullopt;
}

std::optional<fs::path> best_version_dir(const fs::path& app_dir) {
  std::optional<std::vector<std::uint32_t>> best;
  std::optional<fs::path> best_dir;
  list_entries(app_dir, [&](const fs::path& entry, const std::string& name) {
    std::error_code ec;
    if (!fs::is_directory(entry, ec) || ec) return;
    auto v = parse_version(name);
    if (!v || v->size() != 3) return;
    if (!best || *v > *best) {  // lexicographic: first differing part decides; ties keep the first
      best = v;
      best_dir = entry;
    }
  });
  return best_dir;
}

}  // namespace

vellora::Result<std::vector<App>> get_latest_installed_apps(const fs::path& root) {
  const std::string lbl = label("get_latest_installed_apps");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Info, lbl + ": Scanning for installed apps in: " + quoted_path(root));

  std::vector<App> apps;
  const bool listed = list_entries(root, [&](const fs::path& entry, const std::string& name) {
    log_line(LogLevel::Info, lbl + ": Checking app folder: " + name);
    if (!app_name_from_text(name)) {
      log_line(LogLevel::Info, lbl + ": Skipping non-launcher app folder: " + name);
      return;
    }
    auto best = best_version_dir(entry);
    if (!best) return;
    auto exe = find_exe(*best, name);
    if (!exe) return;
    std::string plain = exe->string();
    log_line(LogLevel::Info, lbl + ": Found app exe for " + name + ": " + plain);
    apps.push_back(App{name, plain, version_from_exe_path(plain)});
  });
  if (!listed) log_line(LogLevel::Warn, lbl + ": Could not read program_data_path directory: " + quoted_path(root));

  log_line(LogLevel::Debug, lbl + ": program_data_path: " + quoted_path(root));
  std::string names = "[";
  for (AppName a : valid_apps()) {
    if (names.size() > 1) names += ", ";
    names += debug_quoted(app_name_text(a));
  }
  names += "]";
  log_line(LogLevel::Debug, lbl + ": valid_apps: " + names);
  log_line(LogLevel::Debug, lbl + ": Found installed apps: " + apps_debug_text(apps));
  return apps;
}

}  // namespace vellora_launcher::cmd
