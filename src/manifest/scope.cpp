#include "manifest/scope.hpp"

#include <array>
#include <memory>
#include <mutex>

#include "manifest/scope_cache.hpp"
#include "manifest/url.hpp"

namespace vellora_launcher::manifest {

namespace {

// ---------------------------------------------------------------- URL patterns
//
// The subset of the URL Pattern standard that our scope entries need: a constructor string
// "<protocol>://[<username>[:<password>]@]<hostname>[:<port>][<pathname>][?<search>][#<hash>]"
// whose components hold literal text and the full wildcard "*" ("\" escapes one character).
// Named groups, regular-expression groups, "{...}" groups and modifiers are not supported: an
// entry that uses them does not parse, and an entry that does not parse refuses the request.
// As in the standard, ":" before a name character opens a named group in every component, the
// bracketed IPv6 host included: "[::ffff:7f00:1]" is spelt "[\:\:ffff\:7f00\:1]".
// Components the string does not name (username, password, port) are wildcards, as the standard
// has it. An absent or empty search or hash, and an absent, empty or "/" pathname, become "*".

struct Glob {
  // One element per character; `wild` marks a "*".
  struct Unit {
    char c;
    bool wild;
  };
  std::vector<Unit> units;

  bool matches(std::string_view s) const {
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
      if (pi < units.size() && units[pi].wild) {
        star = pi++;
        mark = si;
      } else if (pi < units.size() && units[pi].c == s[si]) {
        pi++;
        si++;
      } else if (star != std::string_view::npos) {
        pi = star + 1;
        si = ++mark;
      } else {
        return false;
      }
    }
    while (pi < units.size() && units[pi].wild) pi++;
    return pi == units.size();
  }
};

enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash, kComponents };

struct UrlPattern {
  std::array<Glob, kComponents> parts;

  bool matches(const Url& u) const {
    return parts[Protocol].matches(u.scheme) && parts[Username].matches(u.username) &&
           parts[Password].matches(u.password) && parts[Hostname].matches(u.host.value_or("")) &&
           parts[Port].matches(u.port_text()) && parts[Pathname].matches(u.path) &&
           parts[Search].matches(u.query.value_or("")) && parts[Hash].matches(u.fragment.value_or(""));
  }
};

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

vellora::Result<Glob> compile(std::string_view text, bool fold_case) {
  Glob g;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) return vellora::Err("pattern ends in an escape");
      g.units.push_back({text[++i], false});
    } else if (c == '*') {
      g.units.push_back({'*', true});
    } else if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?' ||
               (c == ':' && i + 1 < text.size() && name_start(text[i + 1]))) {
      return vellora::Err(std::string("unsupported pattern syntax '") + c + "'");
    } else {
      if (fold_case && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      g.units.push_back({c, false});
    }
  }
  return g;
}

// Finds the first of `stops` that is not escaped by "\".
size_t find_unescaped(std::string_view s, std::string_view stops, size_t from = 0) {
  for (size_t i = from; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
      continue;
    }
    if (stops.find(s[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

vellora::Result<UrlPattern> parse_url_pattern(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return vellora::Err("URL pattern without a protocol");
  std::array<std::optional<std::string>, kComponents> raw;
  raw[Protocol] = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);

  auto auth_end = find_unescaped(rest, "/?#");
  std::string_view auth = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  if (auto at = auth.rfind('@'); at != std::string_view::npos) {
    auto info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    auto colon = find_unescaped(info, ":");
    raw[Username] = std::string(info.substr(0, colon));
    if (colon != std::string_view::npos) raw[Password] = std::string(info.substr(colon + 1));
  }
  size_t colon = auth.starts_with("[") ? auth.find(']') : 0;
  colon = colon == std::string_view::npos ? colon : find_unescaped(auth, ":", colon);
  raw[Hostname] = std::string(auth.substr(0, colon));
  if (colon != std::string_view::npos) raw[Port] = std::string(auth.substr(colon + 1));
  if (raw[Hostname]->empty()) return vellora::Err("URL pattern without a host");

  auto hash = find_unescaped(rest, "#");
  if (hash != std::string_view::npos) {
    raw[Hash] = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  auto q = find_unescaped(rest, "?");
  if (q != std::string_view::npos) {
    raw[Search] = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty()) raw[Pathname] = std::string(rest);

  // The reading rules of our scope entries: a pattern that leaves out the path, query or fragment
  // allows any.
  if (!raw[Search] || raw[Search]->empty()) raw[Search] = "*";
  if (!raw[Hash] || raw[Hash]->empty()) raw[Hash] = "*";
  if (!raw[Pathname] || raw[Pathname]->empty() || *raw[Pathname] == "/") raw[Pathname] = "*";
  for (auto c : {Username, Password, Port})
    if (!raw[c]) raw[c] = "*";

  UrlPattern p;
  for (int c = 0; c < kComponents; c++) {
    auto g = compile(*raw[c], c == Protocol || c == Hostname);
    if (!g) return vellora::Err(g.error());
    p.parts[c] = std::move(*g);
  }
  // "host." in an entry names the same server as "host" (see judged_form).
  auto& host_units = p.parts[Hostname].units;
  while (host_units.size() > 1 && !host_units.back().wild && host_units.back().c == '.') host_units.pop_back();
  // A literal default port means "no port", which is how a parsed address carries it.
  std::string proto;
  for (auto& u : p.parts[Protocol].units) proto += u.wild ? '\x01' : u.c;
  std::string port;
  for (auto& u : p.parts[Port].units) port += u.wild ? '\x01' : u.c;
  if (auto d = default_port(proto); d && port == std::to_string(*d)) p.parts[Port].units.clear();
  return p;
}

vellora::Result<UrlPattern> read_entry(const nlohmann::ordered_json& entry) {
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string())
    return vellora::Err("scope entry without a url");
  return parse_url_pattern(entry["url"].get_ref<const std::string&>());
}

}  // namespace

struct ParsedScope {
  std::vector<UrlPattern> allow, deny;
  std::optional<std::string> error;  // an entry did not parse: every request is refused
};

namespace {

std::shared_ptr<const ParsedScope> parse_record(const ScopeRecord& r) {
  auto s = std::make_shared<ParsedScope>();
  for (auto* list : {&r.allow, &r.deny}) {
    for (const auto& e : *list) {
      auto p = read_entry(e);
      if (!p) {
        s->error = p.error();
        continue;
      }
      (list == &r.allow ? s->allow : s->deny).push_back(std::move(*p));
    }
  }
  return s;
}

// Command scope `id`, parsed on first use; nullptr when the authority has no such record. Called
// with the authority's lock held.
std::shared_ptr<const ParsedScope> command_scope_locked(const AccessControl& acl, std::uint64_t id) {
  auto& cache = *acl.runtime;
  if (auto it = cache.command_scopes.find(id); it != cache.command_scopes.end()) return it->second;
  auto rec = acl.scope_records.find(id);
  if (rec == acl.scope_records.end()) return nullptr;
  auto parsed = parse_record(rec->second);
  cache.parse_counts[id]++;
  cache.command_scopes.emplace(id, parsed);
  return parsed;
}

// The service's global scope; an empty scope when the service has none.
std::shared_ptr<const ParsedScope> service_scope_locked(const AccessControl& acl, std::string_view service) {
  auto& cache = *acl.runtime;
  if (auto it = cache.service_scopes.find(service); it != cache.service_scopes.end()) return it->second;
  auto rec = acl.service_scopes.find(service);
  auto parsed = rec == acl.service_scopes.end() ? std::make_shared<const ParsedScope>() : parse_record(rec->second);
  cache.service_scopes.emplace(std::string(service), parsed);
  return parsed;
}

// The form of `url` that the entries are matched against. A host with trailing dots ("host.") is
// the same name to DNS, and so reaches the same server, as the host without them, so it is judged
// as that host would be, read again from the address without the dots (which also reads
// "0x7f.1.." as the IPv4 address that "0x7f.1" is). Without this a deny entry naming "host" would
// not hold for "host.". Nothing when the address without the dots does not parse.
std::optional<Url> judged_form(const Url& url) {
  if (!url.host || !url.host->ends_with('.')) return url;
  Url bare = url;
  bare.host->erase(bare.host->find_last_not_of('.') + 1);
  if (bare.host->empty()) return url;
  auto again = parse_url(bare.serialize());
  if (!again) return std::nullopt;
  return again.value();
}

vellora::Result<void> test_address(const std::vector<std::shared_ptr<const ParsedScope>>& scopes,
                                   std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) return vellora::Err("url not allowed on the configured scope: " + std::string(text));
  const Url& url = *parsed;
  if (url.scheme == "data") return vellora::Ok();
  if (url.scheme != "http" && url.scheme != "https") return vellora::Err("scheme " + url.scheme + " not supported");
  const std::string refusal = "url not allowed on the configured scope: " + url.serialize();
  for (const auto& s : scopes)
    if (!s || s->error) return vellora::Err(refusal);
  const auto judged = judged_form(url);
  if (!judged) return vellora::Err(refusal);
  for (const auto& s : scopes)
    for (const auto& p : s->deny)
      if (p.matches(*judged)) return vellora::Err(refusal);
  for (const auto& s : scopes)
    for (const auto& p : s->allow)
      if (p.matches(*judged)) return vellora::Ok();
  return vellora::Err(refusal);
}

}  // namespace

bool remote_url_matches(std::string_view pattern, std::string_view url) {
  auto p = parse_url_pattern(pattern);
  auto u = parse_url(url);
  return p && u && p->matches(*u);
}

vellora::Result<void> check_http_scope(const AccessControl& acl, const std::vector<CommandGrant>& grants,
                                       std::string_view url) {
  std::vector<std::shared_ptr<const ParsedScope>> scopes;
  {
    std::lock_guard lock(acl.runtime->mutex);
    for (const auto& g : grants)
      if (g.scope_id) scopes.push_back(command_scope_locked(acl, *g.scope_id));
    scopes.push_back(service_scope_locked(acl, "http"));
  }
  return test_address(scopes, url);
}

vellora::Result<void> check_http_scope(const AccessControl& acl, std::uint64_t scope_id, std::string_view url) {
  CommandGrant g;
  g.scope_id = scope_id;
  return check_http_scope(acl, std::vector<CommandGrant>{g}, url);
}

std::uint64_t scope_parse_count(const AccessControl& acl, std::uint64_t scope_id) {
  std::lock_guard lock(acl.runtime->mutex);
  auto it = acl.runtime->parse_counts.find(scope_id);
  return it == acl.runtime->parse_counts.end() ? 0 : it->second;
}

}  // namespace vellora_launcher::manifest
