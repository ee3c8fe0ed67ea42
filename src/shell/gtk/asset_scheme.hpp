// Serves the embedded pages to the web views on our own URI scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/assets.hpp"
#include "manifest/settings.hpp"

namespace vellora_launcher::shell {

class Application;

// Registers the scheme on the shared web context and sets the application's page base.
void register_asset_scheme(Application& app, void* web_context);

// The same for any table and policy; both must outlive the web context.
void register_asset_scheme_on(void* web_context, const manifest::AssetProvider* assets,
                              const manifest::SecuritySettings* security);

struct ResolvedAsset {
  std::string key;  // the key that answered
  std::vector<std::uint8_t> body;
};

// "%XY" with two hex digits becomes that byte; anything else, a lone "%" included, stays as is.
std::string percent_decode(std::string_view s);

// The percent-decoded path of a request on our scheme; nullopt when the address is not one of
// our pages (it does not parse, or names another host or a port).
std::optional<std::string> asset_request_path(std::string_view uri);

// The file for a request path (percent-decoded, with its leading "/"): the path itself, else the
// path with ".html", else the path's "index.html", else "/index.html". nullopt when none is in
// the table. `tried` receives every key looked up, in order.
std::optional<ResolvedAsset> resolve_asset(const manifest::AssetProvider& assets, std::string_view path,
                                           std::vector<std::string>* tried = nullptr);

// The headers of the response for `key` besides its Content-Type: "Access-Control-Allow-Origin"
// on every file, and on a page (".html") the "Content-Security-Policy" built from the settings.
std::vector<std::pair<std::string, std::string>> asset_response_headers(const manifest::AssetProvider& assets,
                                                                       const manifest::SecuritySettings& security,
                                                                       std::string_view key);

// The Content-Type of a key by its extension.
std::string_view asset_mime_type(std::string_view key);

}  // namespace vellora_launcher::shell
