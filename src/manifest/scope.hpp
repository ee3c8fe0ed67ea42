// The address test of the pages' HTTP bridge: which addresses `plugin:http|fetch` may request.
//
// Scope entries are URL patterns ({"url": "https://*"}). Each command scope is parsed once, on
// first use, under the authority's lock, and the parsed patterns are reused by every later call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "manifest/access_control.hpp"

namespace vellora_launcher::manifest {

// Tests the address of one fetch request against command scope `scope_id` (the scope id of the
// grant that the capability check kept for "plugin:http|fetch") and the HTTP service's global
// scope.
//
// - "http" and "https" addresses go to the scope test: a deny entry that matches refuses, else an
//   allow entry must match. A refusal is
//   "url not allowed on the configured scope: " + the address in its parsed (serialised) form.
// - "data" addresses answer Ok without the scope test: the bridge answers them from the address
//   itself and sends no request.
// - Any other scheme: "scheme " + scheme + " not supported".
// - An address that does not parse: "url not allowed on the configured scope: " + the text.
// - A scope id without a record, or a scope entry that does not parse, refuses the request.
//
// Any thread.
vellora::Result<void> check_http_scope(const AccessControl& acl, std::uint64_t scope_id, std::string_view url);

// The same test with the scope of every grant that carries a scope id (the form used when a call
// carries several grants); the allow and deny lists are the union of those scopes.
vellora::Result<void> check_http_scope(const AccessControl& acl, const std::vector<CommandGrant>& grants,
                                       std::string_view url);

// How many times a command scope has been parsed in this authority (0 or 1 once it is in use).
std::uint64_t scope_parse_count(const AccessControl& acl, std::uint64_t scope_id);

}  // namespace vellora_launcher::manifest
