// Internal to the manifest module: the run-time state of the access-control authority.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vellora_launcher::manifest {

struct ParsedScope;

// One lock guards the whole authority: the capability check's table lookup and the parse-once
// caches of the command scopes and the service scopes.
struct ParsedScopeCache {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<const ParsedScope>> command_scopes;
  std::map<std::string, std::shared_ptr<const ParsedScope>, std::less<>> service_scopes;
  std::map<std::uint64_t, std::uint64_t> parse_counts;
};

// Whether a remote page's address matches a grant's URL pattern (a pattern that does not parse
// matches nothing).
bool remote_url_matches(std::string_view pattern, std::string_view url);

}  // namespace vellora_launcher::manifest
