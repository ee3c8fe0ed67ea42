// The libcurl settings every request of the services shares.
#pragma once

#include <string>

typedef void CURL;

namespace vellora_launcher::shell::services {

// Once per process, before the first handle.
void curl_global_once();

// Redirects followed (up to 10), no time-out, TLS peer and host verified against the system's
// certificate store, proxies from the environment. Test builds may add one certificate authority
// from VELLORA_TEST_CA_FILE so the tests' local HTTPS servers are trusted by the test process only.
void apply_curl_defaults(CURL* curl);

// The canonical reason phrase of a status code ("OK", "Not Found"), or "" when it has none.
std::string canonical_reason(long status);

}  // namespace vellora_launcher::shell::services
