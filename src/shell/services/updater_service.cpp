/*
 * Asks an update feed for a newer release, downloads its package, checks the signature and puts
 * the package in place of the running program. The handler from make_updater_service takes the
 * commands and hands the slow work to spawn_blocking. A check registers an Update as a resource
 * and gives the page its id, and the later commands find it again by that id. A download stores
 * the package in the Update only after its signature has passed, and an install takes it from
 * there, so install needs an earlier successful download. The feed and the package both go through
 * get, which applies the address and size rules.
 */
#include "shell/services/updater_service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "logging/log_output.hpp"
#include "manifest/updater_settings.hpp"
#include "manifest/url.hpp"
#include "netutils/exchange.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"
#include "shell/services/common.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/resources.hpp"
#include "shell/services/whole_file.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <elf.h>
#endif

namespace vellora_launcher::shell::services {

namespace {

using json = nlohmann::ordered_json;
constexpr std::string_view kLog = "vellora_launcher::shell::services::updater";

// One offered update, from check to install.
struct Update : Resource {
  // The version stays as the feed wrote it; ask has already parsed it once, so it is a valid
  // version here.
  std::string version, current_version, url, signature;
  // Null unless the feed gives a string, so the page sees null for a release without notes or
  // date.
  json date = nullptr, body = nullptr, raw;
  // Guards `verified` and `busy`. The other members are filled in by ask before the Update is
  // shared and are only read after that, so they need no lock.
  std::mutex mu;
  std::optional<std::string> verified;  // the package, once its signature has been checked
  // Set while a download or install runs, so that a second command on the same update is turned
  // away.
  bool busy = false;
};

// `what` only names the address in the error. Plain http passes only when the settings allow it;
// any other scheme, and text that does not parse as an address, is refused whatever the settings
// are.
vellora::Result<void> require_secure(const UpdaterConfig& cfg, const std::string& url, std::string_view what) {
  auto parsed = manifest::parse_url(url);
  if (!parsed) return vellora::Err("the " + std::string(what) + " address is not valid: " + url);
  if (parsed->scheme == "https") return vellora::Ok();
  if (parsed->scheme == "http" && cfg.allow_insecure_transport) return vellora::Ok();
  return vellora::Err("the " + std::string(what) + " address must use https: " + url);
}

// Whole mebibytes are written short: 1048576 gives "1 MiB" and 536870912 gives "512 MiB", but
// 1500000 stays "1500000 bytes", so the number shown is exact.
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// One GET of the updater. Every address on the way is held to the updater's rule before anything
// is sent to it, and at most `limit` bytes of the answer are taken in.
struct Get {
  std::string url;
  std::string source;  // "update feed", "update package": what a refused redirect names
  std::string what;    // "update feed's answer", "update package": what a size error names
  std::vector<std::pair<std::string, std::string>> headers;
  // Must be set by the caller: with the default of 0, the first byte of a body is already too
  // much.
  std::uint64_t limit = 0;
  // The head of a 2xx answer, before its body; then each piece of that body.
  std::function<void(const netutils::ResponseHead&)> on_head;
  std::function<void(std::string_view)> on_body;
};

// The final answer's status; the body of a 2xx answer went to `on_body`, that of any other is
// not read. A body larger than the limit, or longer than its announced length, is refused as soon
// as that is known, before more of it is read.
vellora::Result<long> get(const UpdaterConfig& cfg, const Get& g) {
  // The handlers below write these variables by reference while perform runs, and the lines after
  // perform read them to decide the outcome.
  long status = 0;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  // Filled when a handler stops the transfer for its size. A handler can only answer false, so the
  // reason has to travel this way.
  std::string refusal;
  const std::string too_large = "the " + g.what + " is larger than " + size_text(g.limit);
  netutils::Handlers handlers;
  handlers.next_hop = [&](const netutils::Redirect& r) -> vellora::Result<std::string> {
    // Without a resolved address the raw Location text is tested instead; a relative one has no
    // scheme of its own and does not pass as https.
    const std::string target = r.resolved.empty() ? r.location : r.resolved;
    if (auto ok = require_secure(cfg, target, "redirect"); !ok)
      return vellora::Err("refused a redirect of the " + g.source + ": " + ok.error());
    return target;
  };
  handlers.on_head = [&](const netutils::ResponseHead& head) {
    status = head.status;
    // Returning false ends the exchange before the body. The status is already stored, so the
    // caller can still report it.
    if (status < 200 || status >= 300) return false;
    // Uses the announced length to refuse before a single byte of the body is taken. An answer
    // without a length gets past here and is caught by the count in on_body.
    if (head.length && *head.length > g.limit) {
      refusal = too_large + " (it announces " + std::to_string(*head.length) + " bytes)";
      return false;
    }
    announced = head.length;
    if (g.on_head) g.on_head(head);
    return true;
  };
  handlers.on_body = [&](std::string_view bytes) {
    // Counted before the piece is passed on, so the piece that crosses the limit never reaches the
    // caller. With a limit of 1048576 and 1048000 bytes received, a piece of 1000 makes 1049000
    // and is refused.
    received += bytes.size();
    if (received > g.limit) {
      refusal = too_large;
      return false;
    }
    if (announced && received > *announced) {
      refusal = "the " + g.what + " is longer than the " + std::to_string(*announced) + " bytes it announced";
      return false;
    }
    if (g.on_body) g.on_body(bytes);
    return true;
  };
  auto outcome = netutils::perform(netutils::Request{"GET", g.url, g.headers, std::nullopt}, handlers);
  // The order matters: stopping from a handler may also leave an error in `outcome`, so the
  // handler's own reason goes first. Then comes a status outside 2xx, which is returned as a value
  // for the caller to judge, and only then a failure of the transfer itself.
  if (!refusal.empty()) return vellora::Err(refusal);
  if (outcome.head_seen && (status < 200 || status >= 300)) return status;
  if (!outcome.error.empty()) return vellora::Err(outcome.error);
  return status;
}

// Asks one endpoint. nullopt: the launcher is current.
vellora::Result<std::optional<std::shared_ptr<Update>>> ask(const UpdaterConfig& cfg, const std::string& url) {
  std::string body;
  auto status = get(cfg, Get{url, "update feed", "update feed's answer", {{"Accept", "application/json"}},
                             cfg.max_feed_bytes, nullptr, [&](std::string_view bytes) { body.append(bytes); }});
  if (!status) return vellora::Err(status.error());
  if (*status == 204) return std::optional<std::shared_ptr<Update>>();
  if (*status < 200 || *status >= 300)
    return vellora::Err("the update feed answered with status " + std::to_string(*status));
  // With exceptions turned off, broken JSON gives a discarded value, which the next test turns
  // into an ordinary error.
  auto release = json::parse(body, nullptr, false);
  if (release.is_discarded() || !release.is_object())
    return vellora::Err("the update feed's answer is not a release description");
  auto version_text = arg_string(release, "version");
  if (!version_text) return vellora::Err("the release description has no version");
  auto version = manifest::parse_semver(*version_text);
  if (!version) return vellora::Err("the release description's version is not valid: " + *version_text);
  auto current = manifest::parse_semver(cfg.current_version);
  if (!current) return vellora::Err("the running version is not valid: " + cfg.current_version);
  // An equal or older version counts as no update, so a feed cannot move the launcher backwards:
  // running 1.4.0, both 1.4.0 and 1.3.9 end here. This comes before the package lookup, so a
  // release that is not newer may lack a package for this platform.
  if (manifest::compare_semver(*version, *current) <= 0) return std::optional<std::shared_ptr<Update>>();

  // The key in the feed's "platforms" object, for example "linux-x86_64".
  const std::string platform = cfg.target + "-" + cfg.arch;
  // Points into `release`, which must stay unchanged while `entry` is in use. The contains tests
  // come first because operator[] on a non-const object would add a missing member.
  const json* entry = nullptr;
  if (release.contains("platforms") && release["platforms"].is_object() && release["platforms"].contains(platform))
    entry = &release["platforms"][platform];
  if (!entry || !entry->is_object()) return vellora::Err("the release has no package for " + platform);
  auto package_url = arg_string(*entry, "url");
  auto signature = arg_string(*entry, "signature");
  if (!package_url) return vellora::Err("the release's package for " + platform + " has no address");
  if (!signature) return vellora::Err("the release's package for " + platform + " has no signature");

  auto u = std::make_shared<Update>();
  u->version = *version_text;
  u->current_version = cfg.current_version;
  u->url = *package_url;
  u->signature = *signature;
  if (release.contains("pub_date") && release["pub_date"].is_string()) u->date = release["pub_date"];
  if (release.contains("notes") && release["notes"].is_string()) u->body = release["notes"];
  u->raw = release;
  return std::optional(u);
}

// Tries the endpoints in order until one gives a usable answer. "No update" is such an answer too
// and ends the search, so a later endpoint is asked only when the earlier ones failed. If all
// fail, the page gets the last error.
vellora::Result<json> check(const UpdaterConfig& cfg) {
  if (cfg.endpoints.empty()) return vellora::Err("the updater has no endpoint");
  std::string last_error;
  for (const auto& tmpl : cfg.endpoints) {
    auto url = manifest::fill_update_endpoint(tmpl, cfg.current_version, cfg.target, cfg.arch);
    if (auto ok = require_secure(cfg, url, "updater endpoint"); !ok) {
      last_error = ok.error();
      continue;
    }
    auto r = ask(cfg, url);
    if (!r) {
      logging::warn(kLog, "update check failed at " + url + ": " + r.error());
      last_error = r.error();
      continue;
    }
    if (!*r) return json(nullptr);
    auto& u = **r;
    // The 0 reserves the first place for "rid" in this ordered object; the real id replaces it
    // once the update is registered.
    json out{{"rid", 0},        {"currentVersion", u->current_version}, {"version", u->version},
             {"date", u->date}, {"body", u->body},                      {"rawJson", u->raw}};
    out["rid"] = resources().add(u);
    return out;
  }
  return vellora::Err(last_error);
}

// Downloads and verifies; the events go out through `channel` (may be null).
vellora::Result<void> download(const UpdaterConfig& cfg, Update& u, const std::shared_ptr<Channel>& channel) {
  if (auto ok = require_secure(cfg, u.url, "update package"); !ok) return ok;
  // Parsed before the transfer, so a bad key fails at once and not after a long download.
  auto key = parse_minisign_public_key(cfg.pubkey);
  if (!key) return vellora::Err(key.error());
  std::string package;
  auto on_head = [&](const netutils::ResponseHead& head) {
    json data = json::object();
    // get has already held this length to the limit before calling on_head, so the reservation
    // below cannot exceed max_package_bytes. Without a length, the page gets an empty "data"
    // object and can show no percentage.
    if (head.length) {
      data["contentLength"] = *head.length;
      package.reserve(static_cast<size_t>(*head.length));
    }
    if (channel) channel->send(json{{"event", "Started"}, {"data", data}});
  };
  auto on_body = [&](std::string_view bytes) {
    package.append(bytes);
    if (channel) channel->send(json{{"event", "Progress"}, {"data", {{"chunkLength", bytes.size()}}}});
  };
  auto status = get(cfg, Get{u.url, "update package", "update package", {}, cfg.max_package_bytes, on_head, on_body});
  if (!status) {
    logging::error(kLog, "The update download failed: " + status.error());
    return vellora::Err(status.error());
  }
  if (*status < 200 || *status >= 300)
    return vellora::Err("the update download answered with status " + std::to_string(*status));
  // Means only that the bytes have arrived. The signature is checked after this, so the page must
  // wait for the command's reply to know whether the package was accepted.
  if (channel) channel->send(json{{"event", "Finished"}});
  auto verified = verify_minisign(package, u.signature, *key);
  if (!verified) {
    logging::error(kLog, "The downloaded update was rejected: " + verified.error());
    return vellora::Err(verified.error());
  }
  // Reached only with a valid signature. Each failure above returns first and leaves `verified` as
  // it was.
  std::lock_guard lock(u.mu);
  u.verified = std::move(package);
  return vellora::Ok();
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

#ifndef _WIN32
// The machine this launcher was built for, as an ELF header names it.
#if defined(__x86_64__)
constexpr std::uint16_t kElfMachine = EM_X86_64;
// Used only in the refusal message of check_executable. The name asked for in the feed comes from
// cfg.arch, which can differ: a 32-bit x86 build has "i386" here and "i686" there.
constexpr std::string_view kArchName = "x86_64";
#elif defined(__aarch64__)
constexpr std::uint16_t kElfMachine = EM_AARCH64;
constexpr std::string_view kArchName = "aarch64";
#elif defined(__i386__)
constexpr std::uint16_t kElfMachine = EM_386;
constexpr std::string_view kArchName = "i386";
#elif defined(__arm__)
constexpr std::uint16_t kElfMachine = EM_ARM;
constexpr std::string_view kArchName = "arm";
#else
#error "the launcher's own architecture is not known here"
#endif
using ElfHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;
using ElfProgramHeader = std::conditional_t<sizeof(void*) == 8, Elf64_Phdr, Elf32_Phdr>;
// Word size and byte order are taken from this build itself, so a 64-bit launcher accepts only
// 64-bit packages, even on a machine that could run both.
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

// The package replaces the running executable, so it must be one this machine can start: an ELF
// program (fixed or position-independent) of this word size, byte order and architecture, with
// its program headers inside the file. A signed archive, a script or a program for another
// machine would leave no launcher that starts.
vellora::Result<void> check_executable(const std::string& bytes) {
  const std::string refused = "failed to install the update: the package is not a Linux " + std::string(kArchName) +
                              " executable";
  ElfHeader h{};
  // A package shorter than the header must stop here, as the copy below reads a full header's
  // worth of bytes.
  if (bytes.size() < sizeof h) return vellora::Err(refused);
  // Copied out because the string's buffer need not be aligned for the header type.
  std::memcpy(&h, bytes.data(), sizeof h);
  // The identification bytes go first: class and byte order decide how the remaining fields are
  // laid out, so those mean nothing until these match.
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != kElfClass ||
      h.e_ident[EI_DATA] != kElfData || h.e_ident[EI_VERSION] != EV_CURRENT ||
      (h.e_ident[EI_OSABI] != ELFOSABI_SYSV && h.e_ident[EI_OSABI] != ELFOSABI_GNU))
    return vellora::Err(refused);
  // ET_DYN marks position-independent programs but shared libraries as well; the test for an entry
  // address turns away libraries that have none.
  if ((h.e_type != ET_EXEC && h.e_type != ET_DYN) || h.e_machine != kElfMachine || h.e_version != EV_CURRENT ||
      h.e_entry == 0 || h.e_phnum == 0 || h.e_phentsize != sizeof(ElfProgramHeader))
    return vellora::Err(refused);
  // The end of the program header table. On a 64-bit build with the table at offset 64 and 13
  // entries of 56 bytes, it is 64 + 728 = 792, so a package of 791 bytes is refused.
  const std::uint64_t headers_end = static_cast<std::uint64_t>(h.e_phoff) +
                                    static_cast<std::uint64_t>(h.e_phnum) * h.e_phentsize;
  if (h.e_phoff < sizeof h || headers_end > bytes.size()) return vellora::Err(refused);
  return vellora::Ok();
}

// Writes the new executable beside the old one and renames it over it.
vellora::Result<void> replace_executable(const std::filesystem::path& exe, const std::string& bytes) {
  // The temporary file must be in the same directory, since rename cannot move a file between file
  // systems.
  auto dir = exe.parent_path();
  // For /opt/app/launcher the template is /opt/app/.launcher.update-XXXXXX. mkstemp writes the
  // chosen letters into it, so from then on `tmpl` is the real name that the error paths unlink.
  std::string tmpl = (dir / ("." + exe.filename().string() + ".update-XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return vellora::Err(errno_text("failed to install the update: cannot create a file beside " + exe.string()));
  struct stat st {};
  // mkstemp creates the file readable and writable for its owner only, so the old program's
  // permission bits are carried over, or 0755 if they cannot be read. Owner execute is added in
  // either case: 0644 becomes 0744.
  mode_t mode = (stat(exe.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0755;
  if (fchmod(fd, mode | 0100) != 0) {
    // The message is made first because close and unlink may overwrite errno.
    auto e = errno_text("failed to install the update: cannot make " + tmpl + " executable");
    close(fd);
    unlink(tmpl.c_str());
    return vellora::Err(e);
  }
  // write_whole_file closes `fd` on success and on failure, so from here on only the name is left
  // to clean up.
  if (auto written = write_whole_file(fd, bytes, tmpl); !written) {
    unlink(tmpl.c_str());
    return vellora::Err("failed to install the update: " + written.error());
  }
  // Changes only what the name points to. The running process keeps its old file, which could not
  // simply be opened for writing while it is being executed.
  if (rename(tmpl.c_str(), exe.c_str()) != 0) {
    auto e = errno_text("failed to install the update: cannot replace " + exe.string());
    unlink(tmpl.c_str());
    return vellora::Err(e);
  }
  // The rename itself must reach the disk too.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // Errors are not reported here: the new program is already in place, and calling the install
  // failed would be wrong.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return vellora::Ok();
}
#endif

// Works on a copy of the package taken under the lock, so the lock is not held during the slow
// disk work.
vellora::Result<void> install(const UpdaterConfig& cfg, Update& u, Application* app) {
  std::string package;
  {
    std::lock_guard lock(u.mu);
    if (!u.verified) return vellora::Err("the update has not been downloaded and verified");
    package = *u.verified;
  }
#ifdef _WIN32
  (void)cfg;
  wchar_t tmp_dir[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp_dir);
  std::filesystem::path msi = std::filesystem::path(tmp_dir) / ("Vellora-" + u.version + ".msi");
  {
    // An installer cut short by a full disk would fail after this program has ended: the
    // installer starts only once every byte of it is on the disk.
    int fd = _wopen(msi.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return vellora::Err(errno_text("failed to install the update: cannot write " + msi.string()));
    // The descriptor must be closed before the installer opens the file, and write_whole_file has
    // done that when it returns.
    if (auto written = write_whole_file(fd, package, msi.string()); !written) {
      _wunlink(msi.c_str());
      return vellora::Err("failed to install the update: " + written.error());
    }
  }
  std::wstring cmd = L"msiexec.exe /i \"" + msi.wstring() + L"\" /promptrestart AUTOLAUNCHAPP=True";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, which is why `cmd` is a modifiable string and
  // not a literal.
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return vellora::Err("failed to start the update installer");
  // Closing the handles does not end the installer; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The installer replaces the running program and starts it again when it has finished.
  if (app) app->exit(0);
  else std::exit(0);
  return vellora::Ok();
#else
  (void)app;
  auto exe = cfg.executable.empty() ? current_executable() : cfg.executable;
  if (exe.empty()) return vellora::Err("failed to install the update: the running executable is unknown");
  // The signature shows who made the package, not that it can start here, so this test runs before
  // anything on disk is touched.
  if (auto r = check_executable(package); !r) {
    logging::error(kLog, "The verified update was not installed: " + r.error());
    return r;
  }
  if (auto r = replace_executable(exe, package); !r) return r;
  logging::info(kLog, "Installed the update to version " + u.version + " at " + exe.string());
  return vellora::Ok();
#endif
}

// Called for each command. Fixed settings win; otherwise there must be an application whose
// manifest can be read.
vellora::Result<UpdaterConfig> resolve(const std::optional<UpdaterConfig>& fixed, InvokeContext& ctx) {
  if (fixed) return *fixed;
  if (!ctx.app) return vellora::Err("the updater is not configured");
  return updater_config_from(ctx.app->manifest());
}

// Returns null with `error` filled in. The shared pointer keeps the update alive for the whole
// command, even if its resource entry goes away meanwhile.
std::shared_ptr<Update> update_of(const json& args, std::string_view command, std::string& error) {
  auto rid = arg_u64(args, "rid");
  if (!rid) {
    error = invalid_arg(command, "rid");
    return nullptr;
  }
  auto u = resources().get_as<Update>(*rid);
  if (!u) error = "invalid update id " + std::to_string(*rid);
  return u;
}

}  // namespace

// Gives an empty path on failure, which install reports as an unknown executable.
std::filesystem::path current_executable() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return n ? std::filesystem::path(std::wstring(buf, n)) : std::filesystem::path();
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // After an update the link names the old, unlinked file.
  std::string s = p.string();
  // The kernel adds this suffix to the link's text, so "/opt/app/launcher (deleted)" becomes
  // "/opt/app/launcher", where the new program now is. Without the cut, a second update would go
  // to a file with the suffix in its name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
#endif
}

// Only a missing "updater" entry fails here. Missing endpoints or key leave their fields empty,
// and check or download reports that when it needs them.
vellora::Result<UpdaterConfig> updater_config_from(const manifest::AppManifest& m) {
  UpdaterConfig cfg;
  auto it = m.plugin_settings.find("updater");
  if (it == m.plugin_settings.end() || !it->second.is_object()) return vellora::Err("the updater is not configured");
  const auto& s = it->second;
  if (s.contains("endpoints") && s["endpoints"].is_array())
    for (const auto& e : s["endpoints"])
      if (e.is_string()) cfg.endpoints.push_back(e.get<std::string>());
  if (auto k = arg_string(s, "pubkey")) cfg.pubkey = *k;
  if (s.contains("dangerousInsecureTransportProtocol") && s["dangerousInsecureTransportProtocol"].is_boolean())
    cfg.allow_insecure_transport = s["dangerousInsecureTransportProtocol"].get<bool>();
  // The manifest's own version goes before the one in the package information.
  cfg.current_version = m.version ? *m.version : m.package_info.version.to_string();
#ifdef _WIN32
  cfg.target = "windows";
#elif defined(__APPLE__)
  cfg.target = "darwin";
#else
  cfg.target = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  cfg.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  cfg.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  cfg.arch = "i686";
#else
  cfg.arch = "unknown";
#endif
  return cfg;
}

// The checks that need no waiting are done in the handler itself and answered at once; the rest
// replies later from the background task.
ServiceHandler make_updater_service(std::optional<UpdaterConfig> fixed) {
  return [fixed](InvokeContext& ctx, std::string_view command, const json& args, Reply reply) {
    auto cfg = resolve(fixed, ctx);
    if (!cfg) return reply(vellora::Err(cfg.error()));
    if (command == "check") {
      spawn_blocking(
          "update check", [cfg = *cfg, reply] { reply(check(cfg)); },
          [reply](const std::string& error) { reply(vellora::Err(error)); });
      return;
    }
    if (command != "download" && command != "install" && command != "download_and_install")
      return reply(vellora::Err(not_supported("updater", command)));
    std::string error;
    auto u = update_of(args, command, error);
    if (!u) return reply(vellora::Err(error));
    std::shared_ptr<Channel> channel;
    // download itself can do without a channel, but the commands that download insist on one here.
    if (command != "install") {
      if (ctx.channel && args.contains("onEvent")) channel = ctx.channel(args["onEvent"]);
      if (!channel) return reply(vellora::Err(invalid_arg(command, "onEvent")));
    }
    {
      // Test and set happen under one lock, so two commands cannot both pass. This is the last
      // check on purpose: an early return after it would leave the update busy for good.
      std::lock_guard lock(u->mu);
      if (u->busy) return reply(vellora::Err("the update is already being downloaded or installed"));
      u->busy = true;
    }
    Application* app = ctx.app;
    // A string_view may not outlive this call, so the task gets its own copy.
    std::string cmd(command);
    // Clears `busy` before replying, so a page that sends its next command on receiving the reply
    // is not turned away. The task's error callback goes through here too.
    auto done = [u, reply](const vellora::Result<void>& r) {
      {
        std::lock_guard lock(u->mu);
        u->busy = false;
      }
      if (r) reply(json(nullptr));
      else reply(vellora::Err(r.error()));
    };
    spawn_blocking(
        "update " + cmd,
        [cfg = *cfg, u, channel, app, cmd, done] {
          vellora::Result<void> r;
          // "download" runs only this line and "install" only the next, which relies on a
          // default-made result counting as success. "download_and_install" runs both, the second
          // only if the first succeeded.
          if (cmd != "install") r = download(cfg, *u, channel);
          if (r && cmd != "download") r = install(cfg, *u, app);
          done(r);
        },
        [done](const std::string& error) { done(vellora::Err(error)); });
  };
}

}  // namespace vellora_launcher::shell::services
