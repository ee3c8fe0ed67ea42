// One HTTP exchange whose redirects are followed here, hop by hop, instead of inside libcurl.
//
// libcurl's own following requests the next address before anyone can look at it, and sends the
// caller's headers to whatever host a redirect names. Here every redirect's address is handed to
// the caller first, and only the address it gives back is requested; the caller's headers go to
// the origin of the first address only, and stay behind once a redirect has left it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace vellora_launcher::netutils {

struct Request {
  std::string method = "GET";  // upper case
  std::string url;             // requested exactly as given
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct ResponseHead {
  long status = 0;
  // The reason phrase as the server sent it, or the canonical one when it sent none (HTTP/2).
  std::string status_text;
  std::string url;  // the address that gave this answer
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::optional<std::uint64_t> length;  // the exact body length, when the response gives one
};

struct Redirect {
  long status = 0;
  std::string from;      // the address that answered with the redirect
  std::string location;  // the Location header as sent
  // `location` resolved against `from` by libcurl's address parser; "" when it does not resolve.
  std::string resolved;
};

struct Handlers {
  // Judges a redirect before anything is sent to its address: the exact address to request next,
  // or the error text that ends the exchange. Unset: libcurl's resolution is followed.
  std::function<vellora::Result<std::string>(const Redirect&)> next_hop;
  // The final answer's head, before any of its body. false ends the exchange.
  std::function<bool(const ResponseHead&)> on_head;
  // Each piece of the final answer's body as it arrives. false ends the exchange.
  std::function<bool(std::string_view)> on_body;
  // Asked while the transfer runs; true ends the exchange.
  std::function<bool()> stop;
  // The client's own options, applied to the handle once, after the shared defaults.
  std::function<void(CURL*)> configure;
};

struct Outcome {
  CURLcode code = CURLE_OK;
  // "" when the whole answer arrived; else the refusal of `next_hop`, the redirect limit's text
  // or libcurl's own error text.
  std::string error;
  bool head_seen = false;  // on_head was called
};

// Runs the exchange on the calling thread, with the defaults of apply_curl_defaults. Redirects
// with 301, 302, 303, 307 and 308 and a Location are followed (at most kMaxRedirects); the method
// changes as browsers change it: 301 and 302 turn a POST into a GET, 303 turns everything but
// GET and HEAD into a GET, and the body goes with the method it belonged to.
Outcome perform(const Request& request, const Handlers& handlers);

// The scheme, host and port of an address, in the form that `perform` compares ("" when the
// address does not parse).
std::string origin_of(const std::string& url);

}  // namespace vellora_launcher::netutils
