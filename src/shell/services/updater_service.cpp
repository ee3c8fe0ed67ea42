#include "shell/services/updater_service.hpp"

#include <curl/curl.h>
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
#include "netutils/curl_setup.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"
#include "shell/services/common.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/resources.hpp"

#ifdef _WIN32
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
  std::string version, current_version, url, signature;
  json date = nullptr, body = nullptr, raw;
  std::mutex mu;
  std::optional<std::string> verified;  // the package, once its signature has been checked
  bool busy = false;
};

struct GetResult {
  long status = 0;
  std::string body;
};

// A plain GET on the calling thread. `on_chunk` sees the bytes of a 2xx answer as they arrive,
// `on_length` once the final answer's length is known (-1: not announced).
vellora::Result<GetResult> get(const std::string& url, std::vector<std::string> headers,
                               std::function<void(std::string_view)> on_chunk = nullptr,
                               std::function<void(curl_off_t)> on_length = nullptr) {
  netutils::curl_global_once();
  struct State {
    CURL* curl;
    GetResult result;
    std::function<void(std::string_view)> on_chunk;
    std::function<void(curl_off_t)> on_length;
    bool length_told = false;
  } st{curl_easy_init(), {}, std::move(on_chunk), std::move(on_length)};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* list = nullptr;
  for (auto& h : headers) list = curl_slist_append(list, h.c_str());
  netutils::apply_curl_defaults(st.curl);
  curl_easy_setopt(st.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(st.curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(st.curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(st.curl, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(
      st.curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
        auto* s = static_cast<State*>(user);
        long status = 0;
        curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
        std::string_view bytes(data, size * n);
        if (status >= 200 && status < 300 && s->on_chunk) {
          if (!s->length_told && s->on_length) {
            curl_off_t len = -1;
            curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            s->on_length(len);
          }
          s->length_told = true;
          s->on_chunk(bytes);
        } else {
          s->result.body.append(bytes);
        }
        return size * n;
      });
  CURLcode rc = curl_easy_perform(st.curl);
  curl_easy_getinfo(st.curl, CURLINFO_RESPONSE_CODE, &st.result.status);
  if (rc == CURLE_OK && !st.length_told && st.on_length && st.result.status >= 200 && st.result.status < 300) {
    curl_off_t len = -1;
    curl_easy_getinfo(st.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    st.on_length(len);
  }
  curl_easy_cleanup(st.curl);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) return vellora::Err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  return std::move(st.result);
}

vellora::Result<void> require_secure(const UpdaterConfig& cfg, const std::string& url, std::string_view what) {
  auto parsed = manifest::parse_url(url);
  if (!parsed) return vellora::Err("the " + std::string(what) + " address is not valid: " + url);
  if (parsed->scheme == "https") return vellora::Ok();
  if (parsed->scheme == "http" && cfg.allow_insecure_transport) return vellora::Ok();
  return vellora::Err("the " + std::string(what) + " address must use https: " + url);
}

// Asks one endpoint. nullopt: the launcher is current.
vellora::Result<std::optional<std::shared_ptr<Update>>> ask(const UpdaterConfig& cfg, const std::string& url) {
  auto answer = get(url, {"Accept: application/json"});
  if (!answer) return vellora::Err(answer.error());
  if (answer->status == 204) return std::optional<std::shared_ptr<Update>>();
  if (answer->status < 200 || answer->status >= 300)
    return vellora::Err("the update feed answered with status " + std::to_string(answer->status));
  auto release = json::parse(answer->body, nullptr, false);
  if (release.is_discarded() || !release.is_object())
    return vellora::Err("the update feed's answer is not a release description");
  auto version_text = arg_string(release, "version");
  if (!version_text) return vellora::Err("the release description has no version");
  auto version = manifest::parse_semver(*version_text);
  if (!version) return vellora::Err("the release description's version is not valid: " + *version_text);
  auto current = manifest::parse_semver(cfg.current_version);
  if (!current) return vellora::Err("the running version is not valid: " + cfg.current_version);
  if (manifest::compare_semver(*version, *current) <= 0) return std::optional<std::shared_ptr<Update>>();

  const std::string platform = cfg.target + "-" + cfg.arch;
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
  auto key = parse_minisign_public_key(cfg.pubkey);
  if (!key) return vellora::Err(key.error());
  std::string package;
  bool started = false;
  auto start = [&](curl_off_t len) {
    if (started) return;
    started = true;
    json data = json::object();
    if (len >= 0) data["contentLength"] = len;
    if (channel) channel->send(json{{"event", "Started"}, {"data", data}});
  };
  auto r = get(
      u.url, {}, [&](std::string_view bytes) {
        package.append(bytes);
        if (channel) channel->send(json{{"event", "Progress"}, {"data", {{"chunkLength", bytes.size()}}}});
      },
      start);
  if (!r) return vellora::Err(r.error());
  if (r->status < 200 || r->status >= 300)
    return vellora::Err("the update download answered with status " + std::to_string(r->status));
  if (channel) channel->send(json{{"event", "Finished"}});
  auto verified = verify_minisign(package, u.signature, *key);
  if (!verified) {
    logging::error(kLog, "The downloaded update was rejected: " + verified.error());
    return vellora::Err(verified.error());
  }
  std::lock_guard lock(u.mu);
  u.verified = std::move(package);
  return vellora::Ok();
}

#ifndef _WIN32
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The machine this launcher was built for, as an ELF header names it.
#if defined(__x86_64__)
constexpr std::uint16_t kElfMachine = EM_X86_64;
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
  if (bytes.size() < sizeof h) return vellora::Err(refused);
  std::memcpy(&h, bytes.data(), sizeof h);
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != kElfClass ||
      h.e_ident[EI_DATA] != kElfData || h.e_ident[EI_VERSION] != EV_CURRENT ||
      (h.e_ident[EI_OSABI] != ELFOSABI_SYSV && h.e_ident[EI_OSABI] != ELFOSABI_GNU))
    return vellora::Err(refused);
  if ((h.e_type != ET_EXEC && h.e_type != ET_DYN) || h.e_machine != kElfMachine || h.e_version != EV_CURRENT ||
      h.e_entry == 0 || h.e_phnum == 0 || h.e_phentsize != sizeof(ElfProgramHeader))
    return vellora::Err(refused);
  const std::uint64_t headers_end = static_cast<std::uint64_t>(h.e_phoff) +
                                    static_cast<std::uint64_t>(h.e_phnum) * h.e_phentsize;
  if (h.e_phoff < sizeof h || headers_end > bytes.size()) return vellora::Err(refused);
  return vellora::Ok();
}

// Writes the new executable beside the old one and renames it over it.
vellora::Result<void> replace_executable(const std::filesystem::path& exe, const std::string& bytes) {
  auto dir = exe.parent_path();
  std::string tmpl = (dir / ("." + exe.filename().string() + ".update-XXXXXX")).string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return vellora::Err(errno_text("failed to install the update: cannot create a file beside " + exe.string()));
  auto fail = [&](const std::string& what) {
    auto e = errno_text("failed to install the update: " + what);
    if (fd >= 0) close(fd);
    unlink(tmpl.c_str());
    return vellora::Err(e);
  };
  for (size_t at = 0; at < bytes.size();) {
    auto n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write " + tmpl);
    }
    at += static_cast<size_t>(n);
  }
  struct stat st {};
  mode_t mode = (stat(exe.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0755;
  if (fchmod(fd, mode | 0100) != 0) return fail("cannot make " + tmpl + " executable");
  if (fsync(fd) != 0) return fail("cannot flush " + tmpl);
  if (close(fd) != 0) {
    fd = -1;
    return fail("cannot close " + tmpl);
  }
  fd = -1;
  if (rename(tmpl.c_str(), exe.c_str()) != 0) return fail("cannot replace " + exe.string());
  // The rename itself must reach the disk too.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return vellora::Ok();
}
#endif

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
    FILE* f = _wfopen(msi.c_str(), L"wb");
    if (!f) return vellora::Err("failed to install the update: cannot write " + msi.string());
    fwrite(package.data(), 1, package.size(), f);
    fclose(f);
  }
  std::wstring cmd = L"msiexec.exe /i \"" + msi.wstring() + L"\" /promptrestart AUTOLAUNCHAPP=True";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return vellora::Err("failed to start the update installer");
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
  if (auto r = check_executable(package); !r) {
    logging::error(kLog, "The verified update was not installed: " + r.error());
    return r;
  }
  if (auto r = replace_executable(exe, package); !r) return r;
  logging::info(kLog, "Installed the update to version " + u.version + " at " + exe.string());
  return vellora::Ok();
#endif
}

vellora::Result<UpdaterConfig> resolve(const std::optional<UpdaterConfig>& fixed, InvokeContext& ctx) {
  if (fixed) return *fixed;
  if (!ctx.app) return vellora::Err("the updater is not configured");
  return updater_config_from(ctx.app->manifest());
}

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
  constexpr std::string_view kDeleted = " (deleted)";
  if (s.size() > kDeleted.size() && s.ends_with(kDeleted)) s.resize(s.size() - kDeleted.size());
  return s;
#endif
}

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
    if (command != "install") {
      if (ctx.channel && args.contains("onEvent")) channel = ctx.channel(args["onEvent"]);
      if (!channel) return reply(vellora::Err(invalid_arg(command, "onEvent")));
    }
    {
      std::lock_guard lock(u->mu);
      if (u->busy) return reply(vellora::Err("the update is already being downloaded or installed"));
      u->busy = true;
    }
    Application* app = ctx.app;
    std::string cmd(command);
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
          if (cmd != "install") r = download(cfg, *u, channel);
          if (r && cmd != "download") r = install(cfg, *u, app);
          done(r);
        },
        [done](const std::string& error) { done(vellora::Err(error)); });
  };
}

}  // namespace vellora_launcher::shell::services
