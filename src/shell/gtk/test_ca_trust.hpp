// Test builds: the web views' own HTTPS calls (the user-pool and identity-pool libraries) reach
// the local cloud stand-in, whose certificate comes from a test CA that no system trusts.
#pragma once

#include <webkit2/webkit2.h>

namespace vellora_launcher::shell {

/**
 * In a test build with VELLORA_TEST_CA_FILE set: for every HTTPS address on a loopback host that
 * the page settings name, fetch the server's certificate, verify it against that CA, and let the
 * web views accept exactly that certificate for that host. Does nothing in a release build,
 * whose web views trust only the system's CAs.
 */
void trust_test_ca_for_page_endpoints(WebKitWebContext* ctx);

}  // namespace vellora_launcher::shell
