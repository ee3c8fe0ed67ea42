// Absolute-address parsing in the shape of the WHATWG URL standard, for the addresses the manifest
// holds and the ones the HTTP bridge tests against its scope.
//
// Covered: scheme, user info, host (lower-cased; IPv4 in any of the standard's number forms is
// rewritten to dotted decimal; IPv6 kept in brackets, lower-cased), port (the scheme's default
// port is dropped), path with "." and ".." segments resolved and backslashes read as "/" for the
// special schemes, query and fragment, each percent-encoded by the standard's sets. file: addresses
// follow the standard's own rules: a host only after "//" and never a user or port, "localhost"
// written as no host, and a Windows drive ("C:" or "C|") opening the path written "C:", which ".."
// does not climb above. Every address that parses serialises to a text that parses back to it.
// Not covered:
// relative addresses (there is no base), and international host names (refused rather than
// guessed, so a scope never tests a host other than the one that would be contacted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vellora_launcher::manifest {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username, password;
  std::optional<std::string> host;  // absent for addresses without an authority (data:, mailto:)
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;                   // "/..." for special schemes; the opaque rest otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The port as text: "" when absent.
  std::string port_text() const { return port ? std::to_string(*port) : std::string(); }
  // The standard's serialisation ("https://host/path?q#f").
  std::string serialize() const;
  bool operator==(const Url&) const = default;
};

// Default port of a special scheme, or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// Parses an absolute address; the error text says what is wrong.
vellora::Result<Url> parse_url(std::string_view text);

}  // namespace vellora_launcher::manifest
