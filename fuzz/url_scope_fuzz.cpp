// Any text as the address of a page's HTTP request. Whenever the scope admits it, libcurl, given
// the form the bridge hands it (the parsed address, serialised), must read the same host and
// port that the scope judged: otherwise a page could reach a host its scope never allowed.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// libcurl writes an IPv6 address in its own spelling (an IPv4-mapped one dotted): the same
// address is the same host.
bool same_host(const std::string& curl_host, const std::string& judged) {
  if (curl_host == judged) return true;
  if (curl_host.size() < 2 || curl_host.front() != '[' || judged.size() < 2 || judged.front() != '[') return false;
  in6_addr a{}, b{};
  return inet_pton(AF_INET6, curl_host.substr(1, curl_host.size() - 2).c_str(), &a) == 1 &&
         inet_pton(AF_INET6, judged.substr(1, judged.size() - 2).c_str(), &b) == 1 && std::memcmp(&a, &b, sizeof a) == 0;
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
    if (!same_host(lower(host), judged.host.value_or(""))) std::abort();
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
  narrow.allow.push_back({{"url", "http://[\\:\\:ffff\\:7f00\\:1]/*"}});
  narrow.deny.push_back({{"url", "https://private.vellora.example/*"}});
  g_acl->scope_records[kNarrowScope] = narrow;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_url(text);
  // The serialised form is a fixed point of the parser: the bridge hands on the serialised form,
  // so it must name the address that was judged.
  if (parsed) {
    auto again = parse_url(parsed->serialize());
    if (!again || !(*again == *parsed)) std::abort();
  }
  // A host with trailing dots reaches the same server as the host without them: both must get
  // the same verdict, or a deny entry could be passed with a dot.
  std::optional<std::string> bare_text;
  if (parsed && parsed->host && parsed->host->ends_with('.') && parsed->host->find_first_not_of('.') != std::string::npos) {
    Url bare = *parsed;
    bare.host->erase(bare.host->find_last_not_of('.') + 1);
    bare_text = bare.serialize();
  }
  for (std::uint64_t scope : {g_builtin_scope, kNarrowScope}) {
    auto admitted = check_http_scope(*g_acl, scope, text);
    if (bare_text && check_http_scope(*g_acl, scope, *bare_text).ok() != admitted.ok()) std::abort();
    if (!admitted) continue;
    if (!parsed) std::abort();  // the scope never admits what does not parse
    if (parsed->scheme == "http" || parsed->scheme == "https") compare_with_curl(*parsed);
  }
  return 0;
}
