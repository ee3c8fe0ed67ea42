// Any text as the address of a page's HTTP request. Whenever the scope admits it, libcurl, given
// the form the bridge hands it (the parsed address, serialised), must read the same host and
// port that the scope judged: otherwise a page could reach a host its scope never allowed.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "manifest/access_control.hpp"
#include "manifest/scope.hpp"
#include "manifest/url.hpp"

using namespace vellora_launcher::manifest;

namespace {

AccessControl* g_acl;
std::uint64_t g_builtin_scope = 0;
constexpr std::uint64_t kNarrowScope = 0xF00D;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void compare_with_curl(const Url& judged) {
  const std::string form = judged.serialize();
  CURLU* h = curl_url();
  // The flags libcurl itself uses when it takes CURLOPT_URL.
  if (curl_url_set(h, CURLUPART_URL, form.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    char* scheme = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &host, 0) != CURLUE_OK) std::abort();
    if (curl_url_get(h, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) std::abort();
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) std::abort();
    const std::uint16_t want_port = judged.port ? *judged.port : *default_port(judged.scheme);
    if (lower(scheme) != judged.scheme) std::abort();
    if (lower(host) != judged.host.value_or("")) std::abort();
    if (std::string(port) != std::to_string(want_port)) std::abort();
    curl_free(host);
    curl_free(port);
    curl_free(scheme);
  }
  curl_url_cleanup(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  g_acl = new AccessControl(build_access_control());
  for (const auto& [id, record] : g_acl->scope_records) {
    g_builtin_scope = id;
    break;
  }
  // A narrower scope beside the compiled-in one: host, port and path patterns all count.
  ScopeRecord narrow;
  narrow.allow.push_back({{"url", "http://127.0.0.1:53259/api/*"}});
  narrow.allow.push_back({{"url", "https://*.vellora.example/*"}});
  narrow.allow.push_back({{"url", "http://[::1]:8080/*"}});
  narrow.deny.push_back({{"url", "https://private.vellora.example/*"}});
  g_acl->scope_records[kNarrowScope] = narrow;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_url(text);
  if (parsed) {
    // The serialised form is a fixed point of the parser.
    auto again = parse_url(parsed->serialize());
    if (!again || !(*again == *parsed)) std::abort();
  }
  for (std::uint64_t scope : {g_builtin_scope, kNarrowScope}) {
    auto admitted = check_http_scope(*g_acl, scope, text);
    if (!admitted) continue;
    if (!parsed) std::abort();  // the scope never admits what does not parse
    if (parsed->scheme == "http" || parsed->scheme == "https") compare_with_curl(*parsed);
  }
  return 0;
}
