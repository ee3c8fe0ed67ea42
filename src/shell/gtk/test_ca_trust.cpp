#include "shell/gtk/test_ca_trust.hpp"

#ifdef VELLORA_TEST_BUILD
#include <gio/gio.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "logging/log_output.hpp"
#include "manifest/page_settings.hpp"
#endif

namespace vellora_launcher::shell {

#ifdef VELLORA_TEST_BUILD
namespace {

constexpr std::string_view kTarget = "vellora_launcher::shell";

using Endpoint = std::pair<std::string, int>;

bool is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

void collect_endpoints(const nlohmann::ordered_json& value, std::set<Endpoint>& out) {
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) collect_endpoints(item, out);
    return;
  }
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (text.rfind("https://", 0) != 0) return;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return;
  const char* host = g_uri_get_host(uri);
  if (host && is_loopback(host)) out.emplace(host, g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443);
  g_uri_unref(uri);
}

// The certificate the server at `endpoint` presents, when it verifies against `ca`; else null.
GTlsCertificate* verified_certificate(const Endpoint& endpoint, GTlsDatabase* ca, std::string& why) {
  GError* err = nullptr;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 20);
  GSocketConnection* tcp = g_socket_client_connect_to_host(client, endpoint.first.c_str(), endpoint.second, nullptr, &err);
  g_object_unref(client);
  if (!tcp) {
    why = err ? err->message : "cannot connect";
    g_clear_error(&err);
    return nullptr;
  }
  GSocketConnectable* identity = g_network_address_new(endpoint.first.c_str(), endpoint.second);
  GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(tcp), identity, &err);
  g_object_unref(identity);
  GTlsCertificate* peer = nullptr;
  if (tls) {
    g_tls_connection_set_database(G_TLS_CONNECTION(tls), ca);
    if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &err)) {
      peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls));
      if (peer) g_object_ref(peer);
    }
    g_io_stream_close(tls, nullptr, nullptr);
    g_object_unref(tls);
  }
  if (!peer) why = err ? err->message : "no certificate";
  g_clear_error(&err);
  g_object_unref(tcp);
  return peer;
}

}  // namespace

void trust_test_ca_for_page_endpoints(WebKitWebContext* ctx) {
  const char* ca_file = std::getenv("VELLORA_TEST_CA_FILE");
  if (!ca_file || !*ca_file) return;
  std::set<Endpoint> endpoints;
  collect_endpoints(manifest::page_settings(), endpoints);
  if (endpoints.empty()) return;
  GError* err = nullptr;
  GTlsDatabase* ca = g_tls_file_database_new(ca_file, &err);
  if (!ca) {
    logging::warn(kTarget, std::string("Test build: cannot read the test CA ") + ca_file + ": " + (err ? err->message : ""));
    g_clear_error(&err);
    return;
  }
  for (const auto& endpoint : endpoints) {
    std::string why;
    const std::string where = endpoint.first + ":" + std::to_string(endpoint.second);
    if (GTlsCertificate* cert = verified_certificate(endpoint, ca, why)) {
      webkit_web_context_allow_tls_certificate_for_host(ctx, cert, endpoint.first.c_str());
      g_object_unref(cert);
      logging::info(kTarget, "Test build: the web views accept the test CA's certificate of " + where);
    } else {
      logging::warn(kTarget, "Test build: no certificate of the test CA at " + where + ": " + why);
    }
  }
  g_object_unref(ca);
}
#else
void trust_test_ca_for_page_endpoints(WebKitWebContext*) {}
#endif

}  // namespace vellora_launcher::shell
