#include "manifest/scope.hpp"

#include "manifest/scope_cache.hpp"

namespace vellora_launcher::manifest {

// First cut: the URL-pattern test lands in the next commit; until then every address is refused.
struct ParsedScope {};

bool remote_url_matches(std::string_view, std::string_view) { return false; }

vellora::Result<void> check_http_scope(const AccessControl&, std::uint64_t, std::string_view url) {
  return vellora::Err("url not allowed on the configured scope: " + std::string(url));
}

vellora::Result<void> check_http_scope(const AccessControl&, const std::vector<CommandGrant>&, std::string_view url) {
  return vellora::Err("url not allowed on the configured scope: " + std::string(url));
}

std::uint64_t scope_parse_count(const AccessControl&, std::uint64_t) { return 0; }

}  // namespace vellora_launcher::manifest
