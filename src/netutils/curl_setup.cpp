#include "netutils/curl_setup.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace vellora_launcher::netutils {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long stall_seconds() {
#ifdef VELLORA_TEST_BUILD
  // Tests of a stalled transfer set a shorter bound, so that they take seconds, not minutes.
  if (const char* s = std::getenv("VELLORA_TEST_STALL_SECONDS"); s && *s) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (*end == 0 && n > 0) return n;
  }
#endif
  return kStallSeconds;
}

void apply_curl_defaults(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only web addresses, also after a redirect: no file:, no other protocols.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Behind an HTTPS proxy the proxy's "200 Connection established" would otherwise reach the
  // header callback as if it were the server's answer.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A transfer that receives nothing for a while has stalled: without this bound a server that
  // stops sending part way holds the transfer (and whoever waits for it) for as long as the
  // program runs.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds());
  // The low-speed limit starts only once the connection is made: a server that accepts and never
  // completes the TLS handshake would otherwise hold the transfer for libcurl's own connect
  // time-out of five minutes.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, stall_seconds());
#ifdef VELLORA_TEST_BUILD
  // The file is added to what is trusted: Debian's libcurl keeps its certificate folder
  // (/etc/ssl/certs) beside the file named here, so the system's authorities still count.
  if (const char* ca = std::getenv("VELLORA_TEST_CA_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
#endif
}

std::string canonical_reason(long s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace vellora_launcher::netutils
