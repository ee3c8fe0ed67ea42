#include "shell/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cctype>

#include "logging/log_output.hpp"
#include "manifest/url.hpp"
#include "shell/application.hpp"

namespace vellora_launcher::shell {

namespace {

constexpr std::string_view kTarget = "vellora_launcher::shell::assets";
// The scheme of the shell's local-file protocol. The pages' policy names it, but the protocol is
// off: its requests are answered with an error rather than left to whatever else might claim it.
constexpr const char* kLocalFileScheme = "asset";

struct Server {
  const manifest::AssetProvider* assets;
  const manifest::SecuritySettings* security;
};

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, e);
  g_error_free(e);
}

void serve(WebKitURISchemeRequest* request, gpointer user) {
  const auto* server = static_cast<const Server*>(user);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto request_path = asset_request_path(uri ? uri : "");
  if (!request_path) {
    fail(request, G_IO_ERROR_NOT_FOUND, std::string("no such page: ") + (uri ? uri : ""));
    return;
  }
  const std::string& path = *request_path;
  std::vector<std::string> tried;
  auto found = resolve_asset(*server->assets, path, &tried);
  for (std::size_t i = 1; i < tried.size(); i++)
    logging::emit(logging::Level::Debug, kTarget, "asset not found, trying fallback",
                  {{"path", path}, {"fallback", tried[i]}});
  if (!found) {
    logging::emit(logging::Level::Debug, kTarget, "asset not found", {{"path", path}});
    fail(request, G_IO_ERROR_NOT_FOUND, "asset not found: " + path);
    return;
  }

  auto* body = new std::vector<std::uint8_t>(std::move(found->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             +[](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                             body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string mime(asset_mime_type(found->key));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset_response_headers(*server->assets, *server->security, found->key))
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void refuse_local_file(WebKitURISchemeRequest* request, gpointer) {
  fail(request, G_IO_ERROR_PERMISSION_DENIED, "the asset protocol is disabled");
}

}  // namespace

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> asset_request_path(std::string_view uri) {
  auto parsed = manifest::parse_url(uri);
  // Only the host the pages live under is ours; any other host is not a page of this program.
  if (!parsed || !parsed->host || *parsed->host != manifest::kAssetHost || parsed->port) return std::nullopt;
  return percent_decode(parsed->path.empty() ? "/" : parsed->path);
}

std::optional<ResolvedAsset> resolve_asset(const manifest::AssetProvider& assets, std::string_view path,
                                           std::vector<std::string>* tried) {
  std::string p(path);
  // The path's own index page; a path that already ends in "/" does not get a second one.
  std::string index = p + (p.ends_with("/") ? "index.html" : "/index.html");
  std::string previous;
  for (const std::string& key : {p, p + ".html", index, std::string("/index.html")}) {
    if (key == previous) continue;  // "/" ends up asking for "/index.html" twice
    previous = key;
    if (tried) tried->push_back(key);
    if (auto bytes = manifest::asset_lookup(assets, key)) return ResolvedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> asset_response_headers(const manifest::AssetProvider& assets,
                                                                       const manifest::SecuritySettings& security,
                                                                       std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  // The scheme is local, so WebKit sends even our own pages' CORS-mode loads (module scripts,
  // "crossorigin" style sheets, fonts) through the CORS check; they pass only with this header.
  // It opens nothing to other pages: the local rule refuses them before any CORS check.
  out.emplace_back("Access-Control-Allow-Origin", "*");
  if (key.ends_with(".html")) {
    auto hashes = manifest::asset_csp_hashes(assets, key);
    std::string policy = manifest::csp_policy_text(security, hashes);
    if (!policy.empty()) out.emplace_back("Content-Security-Policy", std::move(policy));
  }
  return out;
}

std::string_view asset_mime_type(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},         {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".webmanifest", "application/manifest+json"},
  };
  std::string lower(key);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& t : kTypes)
    if (std::string_view(lower).ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

void register_asset_scheme_on(void* web_context, const manifest::AssetProvider* assets,
                              const manifest::SecuritySettings* security) {
  auto* ctx = WEBKIT_WEB_CONTEXT(web_context);
  auto* server = new Server{assets, security};  // lives as long as the context's handler
  const std::string scheme(manifest::kAssetScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve, server,
                                         +[](gpointer p) { delete static_cast<Server*>(p); });
  // Secure and CORS-enabled, so module scripts, fonts and fetches from the pages' own origin
  // load; local, so no page from elsewhere may load or read our pages and their files.
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(sm, scheme.c_str());
  if (!security->asset_protocol.enabled)
    webkit_web_context_register_uri_scheme(ctx, kLocalFileScheme, refuse_local_file, nullptr, nullptr);
  manifest::asset_setup(*assets, nullptr);
}

void register_asset_scheme(Application& app, void* web_context) {
  const auto& m = app.manifest();
  register_asset_scheme_on(web_context, m.assets, &m.security);
  app.set_page_base(std::string(manifest::kPageBase));
}

}  // namespace vellora_launcher::shell
