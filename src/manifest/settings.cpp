/*
 * Supplies the manifest's fixed security, build, bundle and updater values, and produces the text
 * of the page policy and of update addresses. The build functions take no input and return fresh
 * objects made from literals and, for the updater, deployment constants. csp_policy_text renders
 * security settings as one string, adding page hashes where those settings permit it. The
 * functions share no mutable state, so they need no order of calls.
 */
#include "manifest/settings.hpp"

#include <cstdio>
#include <cstdlib>

#include "manifest/deployment.hpp"
#include "manifest/updater_settings.hpp"

namespace vellora_launcher::manifest {

namespace {

[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  // _Exit ends the process at once, without running static destructors or atexit handlers.
  std::_Exit(101);
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// The search resumes behind the inserted text, so a value that itself contains `from` is not
// expanded again and the loop ends. `from` must not be empty, since an empty string is found at
// every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

CspDirectives build_csp_directives() {
  const std::string own = std::string(kAssetScheme) + ":";
  CspDirectives d;
  d["default-src"] = join({"'self'", "ipc:", "customprotocol:", "asset:", "blob:", "data:", "filesystem:", "ws:", "wss:",
                           "http:", "https:", own, "'unsafe-eval'", "'unsafe-inline'"});
  d["script-src"] = join({"'self'", "'unsafe-inline'", "'unsafe-eval'", "asset:", "blob:", "data:", "https:", "http:", own,
                          "icon:"});
  d["style-src"] = join({"'self'", "'unsafe-inline'", "asset:", "blob:", "data:", "https:", "http:", own, "icon:"});
  d["connect-src"] = join({"'self'", "ipc:", "ws:", "wss:", "http:", "https:", own, "localhost:", "127.0.0.1:*",
                           "[::1]:*"});
  d["img-src"] = join({"'self'", "'unsafe-inline'", "asset:", "blob:", "data:", "http:", "https:", own, "icon:",
                       "filesystem:"});
  d["font-src"] = join({"'self'", "'unsafe-inline'", "https:", "http:", "data:", own, "icon:", "asset:"});
  return d;
}

SecuritySettings build_security_settings() {
  SecuritySettings s;
  s.csp = build_csp_directives();
  // Browsers ignore 'unsafe-inline' in a directive that also carries a hash or nonce, so adding
  // one to the script or style sources would block inline code that has no matching hash.
  s.untouched_directives = {"style-src", "script-src", "connect-src"};
  return s;
}

AppSwitches build_app_switches() { return {}; }

BuildSettings build_build_settings() {
  BuildSettings b;
  auto dev = parse_url("http://localhost:3000/");
  // fatal does not return, so the value read below is present.
  if (!dev) fatal("the compiled-in development address does not parse: " + dev.error());
  b.dev_url = std::move(*dev);
  b.frontend_dist = "../dist";
  return b;
}

BundleSettings build_bundle_settings() {
  BundleSettings b;
  b.icons = {"../public/logo256.png", "../public/logo512.png", "../public/favicon.ico"};
  return b;
}

PluginSettings build_plugin_settings() {
  PluginSettings p;
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["active"] = true;
  updater["createUpdaterArtifacts"] = "v1Compatible";
  updater["dialog"] = true;
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(update_endpoint())});
  updater["pubkey"] = std::string(update_public_key());
  p["updater"] = std::move(updater);
  return p;
}

std::string csp_policy_text(const SecuritySettings& security, std::span<const std::string_view> page_hashes) {
  if (!security.csp) return {};
  // Works on a copy, so one page's hashes never reach the stored settings or another page's
  // policy.
  CspDirectives d = *security.csp;
  auto untouched = [&](std::string_view name) {
    for (const auto& u : security.untouched_directives)
      if (u == name) return true;
    return false;
  };
  for (std::string_view name : {"script-src", "style-src"}) {
    if (untouched(name) || page_hashes.empty()) continue;
    // A directive missing from the map is created here and then holds only the hashes.
    std::string& sources = d[std::string(name)];
    for (auto h : page_hashes) {
      if (!sources.empty()) sources += ' ';
      sources += h;
    }
  }
  std::string out;
  for (const auto& [name, sources] : d) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

std::string_view update_endpoint() { return deployment::kUpdateEndpoint; }
std::string_view update_public_key() { return deployment::kUpdatePublicKey; }

std::string fill_update_endpoint(std::string_view endpoint, std::string_view current_version,
                                 std::string_view target, std::string_view arch) {
  std::string s(endpoint);
  // Values go in as they are, without percent-encoding: "/{{target}}/{{arch}}" with "linux" and
  // "x86_64" gives "/linux/x86_64". Later passes also scan text inserted by earlier ones.
  replace_all(s, "%7B%7Bcurrent_version%7D%7D", current_version);
  replace_all(s, "%7B%7Btarget%7D%7D", target);
  replace_all(s, "%7B%7Barch%7D%7D", arch);
  replace_all(s, "{{current_version}}", current_version);
  replace_all(s, "{{target}}", target);
  replace_all(s, "{{arch}}", arch);
  return s;
}

}  // namespace vellora_launcher::manifest
