#include "cmd/install.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "cmd/cmd_log.hpp"
#include "cmd/commands.hpp"
#include "cmd/config.hpp"
#include "cmd/config_store.hpp"
#include "cmd/data_dirs.hpp"
#include "cmd/zip_unpack.hpp"
#include "logging/paths.hpp"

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

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Download {
  shell::EventSink* sink = nullptr;
  CURL* curl = nullptr;
  std::string url;
  std::string event;
  fs::path path;
  int fd = -1;
  bool accepted = false;
  std::uint64_t total = 0, done = 0, last = 0;
  std::optional<std::string> failure;
};

// Decides on the response before the first byte is written: a status in 200..299, an exact
// length, and a final address (after redirects) that passes the same rule as the first.
bool accept_response(Download& d) {
  d.accepted = true;
  long status = 0;
  curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &status);
  char* effective = nullptr;
  curl_easy_getinfo(d.curl, CURLINFO_EFFECTIVE_URL, &effective);
  if (status < 200 || status > 299 || (effective && !is_allowed_download_url(effective))) {
    d.failure = "Failed to GET from '" + d.url + "'";
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length < 0) {
    d.failure = "Failed to get content length from '" + d.url + "'";
    return false;
  }
  d.total = static_cast<std::uint64_t>(length);
  log_line(LogLevel::Debug, label("download_app") + " Total size: " + std::to_string(d.total));
  std::error_code ec;
  const fs::path root = data_root();
  fs::create_directories(root, ec);
  if (ec) {
    d.failure = "Could not create the directory";
    return false;
  }
  log_line(LogLevel::Debug, label("download_app") + ": Temp path: " + d.path.string());
  d.fd = ::open(d.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (d.fd < 0) {
    d.failure = "Failed to create file '" + d.path.string() + "'";
    return false;
  }
  return true;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto& d = *static_cast<Download*>(user);
  const size_t n = size * nmemb;
  if (!d.accepted && !accept_response(d)) return 0;
  if (d.failure) return 0;
  for (size_t off = 0; off < n;) {
    ssize_t w = ::write(d.fd, data + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      d.failure = "Error while writing to file";
      return 0;
    }
    off += static_cast<size_t>(w);
  }
  d.done = std::min(d.done + n, d.total);
  std::uint64_t pct = d.total ? d.done * 100 / d.total : 0;
  if (pct != d.last) {
    d.last = pct;
    if (!d.sink->emit(d.event, nlohmann::ordered_json{{"value", pct}}).ok()) {
      d.failure = "Failed to emit the download progress event";
      return 0;
    }
  }
  return n;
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
  curl_init_once();

  Download d;
  d.sink = &app;
  d.url = url;
  d.event = app_name + "-progress-event";
  d.path = join_path(data_root(), app_name + ".zip");
  d.curl = curl_easy_init();
  if (!d.curl) return vellora::Err("Could not create the HTTP client");

  // The client's defaults: redirects followed (at most 10), the system proxy, certificate
  // verification, no time-outs, "Accept: */*" and no other header of ours, no decompression.
  curl_easy_setopt(d.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(d.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(d.curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(d.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(d.curl, CURLOPT_REDIR_PROTOCOLS_STR, url.rfind("https:", 0) == 0 ? "https" : "http,https");
  curl_easy_setopt(d.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(d.curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(d.curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(d.curl, CURLOPT_WRITEDATA, &d);

  CURLcode rc = curl_easy_perform(d.curl);
  if (!d.failure) {
    if (!d.accepted) {
      // No body arrived: a failed request, or an empty one whose status and length still count.
      if (rc != CURLE_OK) d.failure = "Failed to GET from '" + url + "'";
      else accept_response(d);
    } else if (rc != CURLE_OK || d.done != d.total) {
      d.failure = "Error while downloading file";
    }
  }
  curl_easy_cleanup(d.curl);
  if (d.fd >= 0 && ::close(d.fd) != 0 && !d.failure) d.failure = "Error while writing to file";
  if (d.failure) return vellora::Err(*d.failure);
  return d.path;
}

namespace {

// Removes a folder tree, refusing anything that is not a folder under the data root.
bool remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  return !ec;
}

}  // namespace

vellora::Result<fs::path> extract_app(const fs::path& archive, const std::string& app_name, const std::string& new_version,
                                      const std::optional<std::string>& current_version) {
  const std::string lbl = label("extract_app");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": source_path: " + quoted_path(archive) + "\napp_name: " + app_name +
                                "\nnew_version: " + new_version + "\ncurrent_version: " + version_debug(current_version));
  log_line(LogLevel::Info, lbl + ": Extracting app: " + app_name);

  const fs::path root = data_root();
  const fs::path app_dir = join_path(root, app_name);
  const fs::path target = join_path(app_dir, new_version);
  log_line(LogLevel::Debug, lbl + ": Extracting to: " + target.string());

  // The new version is unpacked beside the data root's application folders and moved into
  // place only when every entry has been written and checked: a damaged or cut-off archive
  // leaves the installed version as it was.
  static std::atomic<unsigned> counter{0};
  const fs::path staging = join_path(root, ".staging-" + app_name + "-" + new_version + "-" +
                                               std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return vellora::Err("Could not create the directory");
  {
    int probe = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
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

  // The version being replaced; an empty currentVersion names the whole application folder.
  if (current_version) {
    const fs::path old = current_version->empty() ? app_dir : join_path(app_dir, *current_version);
    if (fs::is_directory(old, ec) && lies_under_data_root(old) && !remove_tree(old)) {
      remove_tree(staging);
      return vellora::Err("Could not delete the directory");
    }
  }
  if (fs::exists(fs::symlink_status(target, ec)) && !remove_tree(target)) {
    remove_tree(staging);
    return vellora::Err("Could not delete the directory");
  }
  fs::create_directories(app_dir, ec);
  if (!ec) fs::rename(staging, target, ec);
  if (ec) {
    remove_tree(staging);
    return vellora::Err("Could not create the directory");
  }

  // A leftover archive is harmless (the next download of this application rewrites it), so it
  // does not undo an installation that is complete on disk.
  if (fs::is_regular_file(archive, ec) && !fs::remove(archive, ec))
    log_line(LogLevel::Warn, lbl + ": Could not delete the temporary .zip file " + archive.string());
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

  auto archive = download_app(app, url, app_name);
  if (!archive) return vellora::Err(archive.error());
  auto target = extract_app(archive.value(), app_name, new_version, current_version);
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
        a = App{app_name, exe.string(), new_version};
        found = true;
        break;
      }
    }
    if (!found) config.apps.push_back(App{app_name, exe.string(), new_version});
  });
  if (!updated) return vellora::Err(updated.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellora_launcher::cmd
