#include "cmd/install.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "cmd/cmd_log.hpp"
#include "cmd/commands.hpp"
#include "cmd/config.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/config_store.hpp"
#include "cmd/data_dirs.hpp"
#include "cmd/data_folder_lock.hpp"
#include "cmd/data_root_folder.hpp"
#include "cmd/fresh_names.hpp"
#include "cmd/zip_unpack.hpp"
#include "common/utf8_path.hpp"
#include "netutils/exchange.hpp"
#include "paths/paths.hpp"
#include "platform/file_io.hpp"
#include "platform/folders.hpp"
#include "platform/new_entries.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

namespace {

std::string version_debug(const std::optional<std::string>& v) {
  return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}

bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The folders an installation parks in the data root while it works:
//   .staging-<app>-<mark>-<n>          the new version being unpacked;
//   .old-<app>-<mark>-<n>-<entry>      an old version moved out of <app>/<entry>, kept until the
//                                      new one is recorded, and put back when anything fails;
//   .trash-<app>-<mark>-<n>            an old version on its way out;
//   .new-<app>-<mark>-<n>-<entry>      an empty file: <app>/<entry> was moved in by this
//                                      installation and is not decided yet (kept until the old
//                                      versions are gone or back);
//   .download-<app>-<mark>-<n>.zip     the archive being downloaded, one per installation, so
//                                      two installations of one application never share one.
// <mark> names the process that made the folder, so a later run can tell the folders of one that
// ended before it could tidy up (a crash, a kill) from the ones an installation of its own is
// still using. <n> is a number from the system's random source, in 16 hexadecimal digits, new for
// every entry: each is made new (a file or folder created, or a rename that replaces nothing),
// and made again under another <n> when something is at its name (see fresh_names.hpp).
constexpr std::string_view kStaging = ".staging-", kOld = ".old-", kTrash = ".trash-", kNew = ".new-",
                           kDownload = ".download-";

// Makes an entry of one of these kinds for `app_name` in the data root `root` with `make`,
// under a fresh name (with `suffix` after it). 0 with `made` set, or the errno value of the failure.
int make_parked(const fs::path& root, std::string_view kind, const std::string& app_name, const std::string& suffix,
                const std::function<bool(const fs::path&)>& make, fs::path& made);

struct Download {
  shell::EventSink* sink = nullptr;
  std::string url;
  std::string app_name;
  std::string event;
  fs::path path;  // the archive's file (the last name tried, when none could be made)
  int fd = -1;
  std::uint64_t total = 0, done = 0, last = 0;
  std::optional<std::string> failure;
};

// Decides on the final response's head before any of its body is written: a status in 200..299
// and an exact length. Every address on the way there has passed the download rule already.
bool accept_response(Download& d, const netutils::ResponseHead& head) {
  if (head.status < 200 || head.status > 299) {
    d.failure = "Failed to GET from '" + d.url + "'";
    return false;
  }
  if (!head.length) {
    d.failure = "Failed to get content length from '" + d.url + "'";
    return false;
  }
  d.total = *head.length;
  log_line(LogLevel::Debug, label("download_app") + " Total size: " + std::to_string(d.total));
  std::error_code ec;
  const fs::path root = data_root();
  ec = make_data_root(root);
  if (ec) {
    d.failure = "Could not create the directory";
    return false;
  }
  // A file of this download's own, made new: what may already be at a name in the data root is
  // never written into, nor is a link there followed.
  fs::path made;
  const int failed = make_parked(root, kDownload, d.app_name, ".zip", [&](const fs::path& p) {
    d.path = p;
    d.fd = platform::open_file(p, platform::OpenFor::CreateNew);
    return d.fd >= 0;
  }, made);
  if (failed) {
    d.fd = -1;
    d.failure = "Failed to create file '" + vellora::path_to_utf8(d.path) + "'";
    return false;
  }
  log_line(LogLevel::Debug, label("download_app") + ": Temp path: " + vellora::path_to_utf8(d.path));
  return true;
}

bool on_body(Download& d, std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t off = 0; off < n;) {
    ssize_t w = ::write(d.fd, bytes.data() + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      d.failure = "Error while writing to file";
      return false;
    }
    off += static_cast<size_t>(w);
  }
  d.done = std::min(d.done + n, d.total);
  std::uint64_t pct = d.total ? d.done * 100 / d.total : 0;
  if (pct != d.last) {
    d.last = pct;
    if (!d.sink->emit(d.event, nlohmann::ordered_json{{"value", pct}}).ok()) {
      d.failure = "Failed to emit the download progress event";
      return false;
    }
  }
  return true;
}

// The download rule for every hop of a redirect chain; an https download also never drops to
// plain http on the way.
vellora::Result<std::string> judge_redirect(const std::string& first_url, const netutils::Redirect& r) {
  const bool secure_start = first_url.rfind("https:", 0) == 0;
  if (r.resolved.empty() || !is_allowed_download_url(r.resolved) || (secure_start && r.resolved.rfind("https:", 0) != 0))
    return vellora::Err("Refused to follow a redirect to '" + r.location + "'");
  return r.resolved;
}

}  // namespace

bool is_allowed_download_url(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = scheme;
      ok = s == "https" || (s == "http" && is_loopback_host(host));
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

vellora::Result<fs::path> download_app(shell::EventSink& app, const std::string& url, const std::string& app_name) {
  const std::string lbl = label("download_app");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": url: " + url + "\napp_name: " + app_name);

  Download d;
  d.sink = &app;
  d.url = url;
  d.app_name = app_name;
  d.event = app_name + "-progress-event";

  // The client's defaults: redirects followed (at most 10, each hop under the download rule),
  // the system proxy, certificate verification, no time-outs but the end of a connection that is
  // not made or a transfer that stalls, "Accept: */*" and no other header of ours, no
  // decompression.
  netutils::Handlers handlers;
  handlers.next_hop = [&](const netutils::Redirect& r) { return judge_redirect(url, r); };
  handlers.on_head = [&](const netutils::ResponseHead& head) { return accept_response(d, head); };
  handlers.on_body = [&](std::string_view bytes) { return on_body(d, bytes); };
  handlers.configure = [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024); };
  auto outcome = netutils::perform(netutils::Request{"GET", url, {}, std::nullopt}, handlers);
  if (!d.failure) {
    // No head: no response arrived (no connection, TLS, a refused redirect, the redirect limit).
    // After the head, whatever breaks the body is a failure of the download.
    if (!outcome.head_seen) d.failure = "Failed to GET from '" + url + "'";
    else if (!outcome.error.empty() || d.done != d.total) d.failure = "Error while downloading file";
  }
  if (d.fd >= 0 && ::close(d.fd) != 0 && !d.failure) d.failure = "Error while writing to file";
  if (d.failure) {
    // Each download has a file of its own, which nothing would ever download over again.
    if (d.fd >= 0) platform::remove_file(d.path);
    return vellora::Err(*d.failure);
  }
  return d.path;
}

namespace install_hooks {
std::function<void(std::string_view)> during_swap;
std::function<void(std::string_view)> waiting_for_app_folder;
}

std::unique_lock<std::mutex> hold_app_folder(const std::string& app_name) {
  // Two installations of one application (the page may start a second before the first has
  // answered) would otherwise park and restore each other's folders, and a removal would take a
  // folder from under a swap, or two removals list what the other has already removed.
  static std::mutex locks[3];
  auto app = app_name_from_text(app_name);
  std::unique_lock lock(locks[app ? static_cast<size_t>(*app) : 0], std::try_to_lock);
  if (!lock.owns_lock()) {
    if (install_hooks::waiting_for_app_folder) install_hooks::waiting_for_app_folder(app_name);
    lock.lock();
  }
  return lock;
}

namespace {

// Removes a folder tree (or a file, or a link: never what a link points at).
bool remove_tree(const fs::path& p) {
  std::error_code ec;
  platform::remove_tree(p, ec);
  return !ec;
}

void swap_step(std::string_view step) {
  if (install_hooks::during_swap) install_hooks::during_swap(step);
}

std::string run_mark() {
  static const std::string nonce = [] {
    std::random_device rd;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return std::string(buf);
  }();
  // The process id is read each time: a child forked from this process is another run.
  return nonce + "." + std::to_string(::getpid());
}

int make_parked(const fs::path& root, std::string_view kind, const std::string& app_name, const std::string& suffix,
                const std::function<bool(const fs::path&)>& make, fs::path& made) {
  const std::string prefix = std::string(kind) + app_name + "-" + run_mark() + "-";
  return make_under_fresh_name(
      [&](std::uint64_t n) {
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(n));
        return join_path(root, prefix + digits + suffix);
      },
      make, made);
}

// Moves `from` to a parked name of `kind` in `root` (replacing nothing there): 0 with `moved_to`
// set, or the errno value of the failure.
int move_to_parked(const fs::path& root, std::string_view kind, const std::string& app_name, const std::string& suffix,
                   const fs::path& from, fs::path& moved_to) {
  return make_parked(root, kind, app_name, suffix, [&](const fs::path& p) { return platform::rename_no_replace(from, p); },
                     moved_to);
}

struct ParkedName {
  std::string kind, app, mark, entry;  // entry: only for .old- folders
};

std::optional<ParkedName> parse_parked(const std::string& name) {
  for (std::string_view kind : {kStaging, kOld, kTrash, kNew, kDownload}) {
    if (!name.starts_with(kind)) continue;
    std::string rest = name.substr(kind.size());
    ParkedName out{std::string(kind), {}, {}, {}};
    size_t a = rest.find('-');
    if (a == std::string::npos) return std::nullopt;
    size_t b = rest.find('-', a + 1);
    if (b == std::string::npos) return std::nullopt;
    out.app = rest.substr(0, a);
    out.mark = rest.substr(a + 1, b - a - 1);
    if (kind == kOld || kind == kNew) {
      size_t c = rest.find('-', b + 1);
      if (c == std::string::npos || c + 1 >= rest.size()) return std::nullopt;
      out.entry = rest.substr(c + 1);
      if (!is_plain_component(out.entry)) return std::nullopt;
    }
    if (!app_name_from_text(out.app)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Moves `from` to `to` only when nothing is at `to`: an old version put back never lands on
// something that took its place meanwhile.
bool rename_no_replace(const fs::path& from, const fs::path& to, int& errnum) {
  if (platform::rename_no_replace(from, to)) return true;
  errnum = errno;
  return false;
}

// The version folder that config.json records for `app_name` (the folder of its executable), as
// the file stands; nothing when the file or the record is missing. Read without CONFIG_LOCK: the
// writer replaces the file in one rename, and this application's record changes only while its
// folder is held (hold_app_folder), as the caller holds it.
std::optional<fs::path> recorded_version_folder(const fs::path& root, const std::string& app_name) {
  int fd = platform::open_file(join_path(root, "config.json"), platform::OpenFor::Read);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[16384];
  long long n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  auto config = parse_configuration(bytes);
  if (!config) return std::nullopt;
  for (const App& a : config.value().apps)
    if (a.name == app_name) return vellora::path_from_utf8(a.path).parent_path().lexically_normal();
  return std::nullopt;
}

// Tidies what an earlier run of the program left of its installations of `app_name` in the data
// root. config.json decides an installation that was cut short after its new version was moved
// in: when it records that version, the installation is complete and its parked old versions are
// removed; otherwise the new version is taken out and the old ones go back. A parked old version
// goes back only to an empty place, and is removed otherwise; staging and trash folders are
// removed. What this run made is left alone, and so is what another account made at these names.
// Callers hold the application's folder.
void recover_leftovers(const fs::path& root, const std::string& app_name) {
  const std::string mine = run_mark();
  std::error_code ec;
  std::vector<std::pair<fs::path, ParkedName>> found;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    auto parsed = parse_parked(it->path().filename().string());
    if (!parsed || parsed->app != app_name || parsed->mark == mine) continue;
    // Only what this account made can be a run's leftover: an entry of another account at such a
    // name (which it can make where the data root lets every account create entries) decides
    // nothing. Followed, its marker would take an installed version out, and its old version
    // would be put back into the application's folder as a version of ours.
    if (!platform::owned_by_this_account(it->path())) {
      log_line(LogLevel::Warn, "Left " + it->path().string() + " alone: it belongs to another account");
      continue;
    }
    found.emplace_back(it->path(), std::move(*parsed));
  }
  // The moved-in versions first: an undecided one that is not recorded must leave its place
  // before an old version can go back there.
  const fs::path app_dir = join_path(root, app_name);
  std::set<std::string> completed;  // the runs whose new version config.json records
  bool any_new = false;
  for (auto& [path, parked] : found) any_new = any_new || parked.kind == kNew;
  const auto recorded = any_new ? recorded_version_folder(root, app_name) : std::nullopt;
  for (auto& [path, parked] : found) {
    if (parked.kind != kNew) continue;
    const fs::path place = join_path(app_dir, parked.entry);
    if (recorded && *recorded == place.lexically_normal()) {
      completed.insert(parked.mark);
    } else if (fs::exists(fs::symlink_status(place, ec))) {
      fs::path out;
      if (move_to_parked(root, kTrash, app_name, "", place, out) != 0 || !remove_tree(out)) {
        log_line(LogLevel::Warn, "Could not remove " + place.string() + ", left unrecorded by an installation that did not finish");
        continue;  // the marker stays, so the next start tries again
      }
      log_line(LogLevel::Info, "Removed " + place.string() + ", left unrecorded by an installation that did not finish");
    }
  }
  for (auto& [path, parked] : found) {
    if (parked.kind == kNew) continue;
    if (parked.kind == kOld && !completed.count(parked.mark)) {
      const fs::path app_dir = join_path(root, app_name);
      const fs::path place = join_path(app_dir, parked.entry);
      std::error_code dec;
      fs::create_directories(app_dir, dec);
      int errnum = 0;
      if (!dec && rename_no_replace(path, place, errnum)) {
        log_line(LogLevel::Info, "Put back " + place.string() + " from an installation that did not finish");
        continue;
      }
    }
    if (remove_tree(path)) {
      log_line(LogLevel::Info, "Removed " + path.string() + ", left by an installation that did not finish");
    } else {
      log_line(LogLevel::Warn, "Could not remove " + path.string() + ", left by an installation that did not finish");
    }
  }
  platform::sync_folder(app_dir);
  // The markers last: until the old versions are dealt with, a kill here leaves them for the
  // next start to decide the same way.
  for (auto& [path, parked] : found)
    if (parked.kind == kNew) {
      const fs::path place = join_path(app_dir, parked.entry);
      if (completed.count(parked.mark) || !fs::exists(fs::symlink_status(place, ec))) platform::remove_file(path);
    }
  platform::sync_folder(root);
}

// What an installation moved out of the way, until the new version is recorded (commit) or
// taken out again (roll_back).
class Swap {
 public:
  Swap(fs::path root, std::string app_name) : root_(std::move(root)), app_(std::move(app_name)), replacing_(app_) {}
  Swap(const Swap&) = delete;
  Swap& operator=(const Swap&) = delete;

  // Moves `place` into a parked folder of its own. False (with nothing changed) when it cannot.
  bool park(const fs::path& place) {
    fs::path aside;
    if (int errnum = move_to_parked(root_, kOld, app_, "-" + place.filename().string(), place, aside)) {
      log_line(LogLevel::Debug, label("extract_app") + ": could not move " + place.string() + " aside: " + os_error_text(errnum));
      return false;
    }
    parked_.emplace_back(place, aside);
    return true;
  }

  // Moves the complete new version to `target`. A marker goes down first, so that a run cut
  // short from here on leaves word of which folder it moved in: the next start asks config.json
  // whether that folder was recorded, and keeps either it or the old versions, never both.
  bool move_in(const fs::path& staging, const fs::path& target) {
    fs::path marker;
    int fd = -1;
    int errnum = make_parked(root_, kNew, app_, "-" + target.filename().string(), [&](const fs::path& p) {
      fd = platform::open_file(p, platform::OpenFor::CreateNew);
      return fd >= 0;
    }, marker);
    if (errnum == 0 && !platform::sync_file(fd)) errnum = errno;
    if (errnum != 0) {
      log_line(LogLevel::Debug, label("extract_app") + ": could not create the marker of " + target.string() + ": " +
                                    os_error_text(errnum));
      if (!marker.empty()) {
        ::close(fd);
        platform::remove_file(marker);
      }
      return false;
    }
    ::close(fd);
    platform::sync_folder(root_);
    marker_ = marker;
    if (!rename_no_replace(staging, target, errnum)) {
      log_line(LogLevel::Debug, label("extract_app") + ": could not move the new version to " + target.string() + ": " +
                                    os_error_text(errnum));
      drop_marker();
      return false;
    }
    target_ = target;
    platform::sync_folder(target.parent_path());
    platform::sync_folder(root_);
    return true;
  }

  // The old versions go for good. Each is renamed to a trash folder first, so that a removal cut
  // short (by a failure or a kill) never leaves something that looks like a version to put back.
  void commit() {
    for (auto& [place, aside] : parked_) {
      fs::path trash;
      const bool moved = move_to_parked(root_, kTrash, app_, "", aside, trash) == 0;
      const fs::path& doomed = moved ? trash : aside;
      if (!remove_tree(doomed))
        log_line(LogLevel::Warn, label("extract_app") + ": Could not remove the replaced version " + place.string() +
                                     " completely; what is left in " + doomed.string() + " is removed at the next start");
    }
    parked_.clear();
    target_.reset();
    drop_marker();
  }

  // Takes the new version out (when it is in) and puts every old version back in its place.
  void roll_back() {
    if (target_) {
      fs::path out;
      if (move_to_parked(root_, kTrash, app_, "", *target_, out) == 0) remove_tree(out);
      target_.reset();
    }
    for (auto it = parked_.rbegin(); it != parked_.rend(); ++it) {
      int errnum = 0;
      if (!rename_no_replace(it->second, it->first, errnum))
        log_line(LogLevel::Error, label("extract_app") + ": Could not put " + it->first.string() + " back from " +
                                      it->second.string() + ": " + os_error_text(errnum));
    }
    parked_.clear();
    drop_marker();
    platform::sync_folder(root_);
  }

  ~Swap() {
    // Nobody decided: the installation did not finish, so the old versions go back.
    if (!parked_.empty() || target_ || marker_) roll_back();
  }

 private:
  void drop_marker() {
    if (marker_) platform::remove_file(*marker_);
    marker_.reset();
  }

  fs::path root_;
  std::string app_;
  std::vector<std::pair<fs::path, fs::path>> parked_;  // (place, parked folder)
  std::optional<fs::path> target_;
  std::optional<fs::path> marker_;
  ReplacingApp replacing_;
};

// Unpacks the archive and swaps the new version in. On success the old versions are parked in
// `swap`, for the caller to commit once the new version is recorded, or to roll back.
vellora::Result<fs::path> unpack_and_swap(Swap& swap, const fs::path& archive, const std::string& app_name,
                                          const std::string& new_version,
                                          const std::optional<std::string>& current_version) {
  const std::string lbl = label("extract_app");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": source_path: " + quoted_path(archive) + "\napp_name: " + app_name +
                                "\nnew_version: " + new_version + "\ncurrent_version: " + version_debug(current_version));
  log_line(LogLevel::Info, lbl + ": Extracting app: " + app_name);

  const fs::path root = data_root();
  const fs::path app_dir = join_path(root, app_name);
  const fs::path target = join_path(app_dir, new_version);
  log_line(LogLevel::Debug, lbl + ": Extracting to: " + vellora::path_to_utf8(target));

  // The new version is unpacked beside the data root's application folders and moved into
  // place only when every entry has been written and checked: a damaged or cut-off archive
  // leaves the installed version as it was.
  // A folder of its own, made new: one that someone put at the name beforehand, or a link there,
  // would have the new version unpacked into what it is or points at.
  std::error_code ec = make_data_root(root);
  fs::path staging;
  if (ec || make_parked(root, kStaging, app_name, "", platform::create_new_folder, staging) != 0)
    return vellora::Err("Could not create the directory");
  {
    int probe = platform::open_file(archive, platform::OpenFor::Read);
    if (probe < 0) {
      remove_tree(staging);
      return vellora::Err("Could not open the file");
    }
    ::close(probe);
  }
  auto unpacked = unpack_zip(archive, staging);
  if (!unpacked) {
    log_line(LogLevel::Debug, lbl + ": " + unpacked.error());
    log_line(LogLevel::Error, "Could not extract the zip file to the given directory");
    remove_tree(staging);
    return vellora::Err("Could not extract the zip file to the given directory");
  }

  // What the new version replaces: the folder of currentVersion (an empty one names every entry
  // of the application's folder), and whatever already sits where the new version goes. Each is
  // moved aside, not deleted: until the new version is in and recorded, a failure puts it back.
  std::vector<fs::path> replaced;
  if (current_version) {
    const fs::path old = current_version->empty() ? app_dir : join_path(app_dir, *current_version);
    if (fs::is_directory(old, ec) && lies_under_data_root(old)) {
      if (current_version->empty()) {
        std::error_code lec;
        for (fs::directory_iterator it(app_dir, lec), end; !lec && it != end; it.increment(lec))
          replaced.push_back(it->path());
        if (lec) {
          remove_tree(staging);
          return vellora::Err("Could not delete the directory");
        }
      } else {
        replaced.push_back(old);
      }
    }
  }
  if (fs::exists(fs::symlink_status(target, ec)) &&
      std::find(replaced.begin(), replaced.end(), target) == replaced.end())
    replaced.push_back(target);

  for (const auto& place : replaced) {
    if (!swap.park(place)) {
      swap.roll_back();
      remove_tree(staging);
      return vellora::Err("Could not delete the directory");
    }
  }
  swap_step("parked");
  fs::create_directories(app_dir, ec);
  if (ec || !swap.move_in(staging, target)) {
    swap.roll_back();
    remove_tree(staging);
    return vellora::Err("Could not create the directory");
  }
  swap_step("moved-in");

  // A leftover archive is only a waste of space, so it does not undo an installation that is
  // complete on disk.
  if (fs::is_regular_file(archive, ec) && !fs::remove(archive, ec))
    log_line(LogLevel::Warn, lbl + ": Could not delete the temporary .zip file " + vellora::path_to_utf8(archive));
  return target;
}

}  // namespace

void recover_interrupted_installs() {
  const fs::path root = data_root();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  for (AppName app : valid_apps()) {
    const std::string name = app_name_text(app);
    auto held = hold_app_folder(name);
    recover_leftovers(root, name);
  }
}

vellora::Result<fs::path> extract_app(const fs::path& archive, const std::string& app_name, const std::string& new_version,
                                      const std::optional<std::string>& current_version) {
  auto held = hold_app_folder(app_name);
  const fs::path root = data_root();
  recover_leftovers(root, app_name);
  Swap swap(root, app_name);
  auto target = unpack_and_swap(swap, archive, app_name, new_version, current_version);
  if (target) swap.commit();
  return target;
}

vellora::Result<nlohmann::ordered_json> install_app(shell::EventSink& app, const std::string& url, const std::string& app_name,
                                            const std::string& new_version,
                                            const std::optional<std::string>& current_version) {
  const std::string lbl = label("install_app");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": url: " + url + "\napp_name: " + app_name + "\nnew_version: " + new_version +
                                "\ncurrent_version: " + version_debug(current_version));

  if (!app_name_from_text(app_name)) return vellora::Err("Unknown application name: " + debug_quoted(app_name));
  if (!is_plain_component(new_version)) return vellora::Err("Invalid version: " + debug_quoted(new_version));
  if (current_version && !current_version->empty() && !is_plain_component(*current_version))
    return vellora::Err("Invalid current version: " + debug_quoted(*current_version));
  if (!is_allowed_download_url(url))
    return vellora::Err("Refused to download from '" + url +
                        "': only https addresses, or http to a loopback address, are allowed");
  if (auto refused = data_folder_refusal()) return vellora::Err(*refused);

  auto archive = download_app(app, url, app_name);
  if (!archive) return vellora::Err(archive.error());
  // The download is this installation's alone: it goes whatever the outcome.
  struct DropArchive {
    fs::path path;
    ~DropArchive() {
      std::error_code ec;
      if (fs::is_regular_file(path, ec)) platform::remove_file(path);
    }
  } drop_archive{archive.value()};

  // From the swap to the record, one installation of this application at a time; the old
  // version stays parked until config.json names the new one, and comes back if that fails.
  auto held = hold_app_folder(app_name);
  const fs::path root = data_root();
  recover_leftovers(root, app_name);
  Swap swap(root, app_name);
  auto target = unpack_and_swap(swap, archive.value(), app_name, new_version, current_version);
  if (!target) return vellora::Err(target.error());

  fs::path exe = join_path(target.value(), app_name + ".exe");
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) exe = join_path(target.value(), "Brackwold" + app_name + ".exe");
  // The archive's permission bits are ignored; the recorded executable must still be startable
  // on this system.
  if (fs::is_regular_file(exe, ec))
    fs::permissions(exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);

  auto updated = modify_config(lbl, [&](Configuration& config) {
    bool found = false;
    for (App& a : config.apps) {
      if (a.name == app_name) {
        a = App{app_name, vellora::path_to_utf8(exe), new_version};
        found = true;
        break;
      }
    }
    if (!found) config.apps.push_back(App{app_name, vellora::path_to_utf8(exe), new_version});
  });
  if (!updated) {
    swap.roll_back();
    return vellora::Err(updated.error());
  }
  swap.commit();
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellora_launcher::cmd
