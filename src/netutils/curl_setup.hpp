// The one libcurl setup of the program. The pages' HTTP bridge, the installer's download and the
// self-updater all start their handles from here, so every client of a build trusts the same
// certificate authorities and speaks to servers and proxies the same way.
#pragma once

#include <string>

typedef void CURL;

namespace vellora_launcher::netutils {

// Redirects a client follows at most, whether libcurl follows them or `perform` does.
inline constexpr long kMaxRedirects = 10;

// A transfer that receives no byte for this long ends (libcurl's low-speed limit of 1 byte/s), and
// so does a connection that is not established within it (connecting and the TLS handshake).
inline constexpr long kStallSeconds = 60;

// kStallSeconds; a test build takes a shorter bound from VELLORA_TEST_STALL_SECONDS, a release
// build never reads that variable.
long stall_seconds();

// Once per process, before the first handle; any thread.
void curl_global_once();

// What every handle gets:
// - what the server sees are libcurl's defaults: "Accept: */*", no User-Agent, no
//   Accept-Encoding (so a body is stored exactly as it was sent, never decompressed);
// - no time-out for the whole transfer, but connecting (name resolution, TCP, the TLS handshake,
//   a proxy's tunnel) may take at most stall_seconds(), and a transfer that then receives no byte
//   for stall_seconds() ends; both end with CURLE_OPERATION_TIMEDOUT;
// - the proxies the environment names; a proxy's own answer to CONNECT never becomes part of the
//   reply's head;
// - TLS with the peer's certificate and host name verified against the system's authorities; a
//   test build also trusts the authority in the file named by VELLORA_TEST_CA_FILE (the local
//   stand-in's and the tests' own), a release build never reads that variable;
// - only http and https, also after a redirect;
// - redirects followed by libcurl, at most kMaxRedirects. Clients that must judge every hop
//   before it is requested use `perform` (exchange.hpp), which follows them itself.
void apply_curl_defaults(CURL* curl);

// The canonical reason phrase of a status code ("OK", "Not Found"), or "" when it has none.
std::string canonical_reason(long status);

}  // namespace vellora_launcher::netutils
