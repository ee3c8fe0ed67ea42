/*
 * Builds the fixed table of platform commands that pages may call and decides, call by call, which
 * grants fit the caller. build_access_control turns the service table into keyed grants and gives
 * the http ones numbered scopes. check_command takes the lock, has match_grants filter by origin
 * and label, and turns an empty result into a refusal where a grant is required. The lock sits in
 * the runtime object, which the default and copy constructors create, so a check needs a record
 * that has not been moved from.
 */
#include "manifest/access_control.hpp"

#include <array>
#include <mutex>

#include "manifest/scope_cache.hpp"
#include "manifest/settings.hpp"
#include "manifest/url.hpp"

namespace vellora_launcher::manifest {

namespace {

// The windows that may call every granted command; plain labels, so each matches only itself.
const std::array<const char*, 3> kWindowPatterns = {"main", "migration_window", "splash_window"};

struct ServiceCommands {
  const char* service;
  std::vector<const char*> commands;
};

// The platform commands the pages may call, by service. The http commands carry command scopes;
// their ids follow the byte order of their keys.
const std::vector<ServiceCommands>& granted_table() {
  // Built on the first call and shared by reference afterwards. The order within http decides the
  // scope ids, so a command inserted before fetch_send shifts the ids that follow it.
  static const std::vector<ServiceCommands> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
      {"http", {"fetch", "fetch_cancel", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "set_title", "start_dragging", "theme", "title", "toggle_maximize",
        "unmaximize"}},
  };
  return table;
}

// The pages' HTTP requests: any https host except one that no page uses, and the local service of
// one application on the loopback address.
constexpr const char* kDeniedHost = "https://blocked.vellora.invalid";

// Returns a fresh record on each call, so every http scope id holds its own equal copy.
ScopeRecord http_scope() {
  ScopeRecord r;
  r.allow.push_back({{"url", "https://*"}});
  r.allow.push_back({{"url", "http://127.0.0.1:53259"}});
  r.deny.push_back({{"url", kDeniedHost}});
  return r;
}

// Walks the set from left to right, with both ends of a range included. For the set "a-c_" and
// 'b', the range a-c gives a hit and the result is true; for "!a-c_" the same hit gives false.
bool matches_set(std::string_view set, char c) {
  // set is the text between "[" and "]"; a leading "!" or "^" negates it.
  bool negate = !set.empty() && (set[0] == '!' || set[0] == '^');
  if (negate) set.remove_prefix(1);
  bool hit = false;
  for (size_t i = 0; i < set.size(); i++) {
    // A dash makes a range only with a character on each side of it, so in "a-" or "-a" it is an
    // ordinary member.
    if (i + 2 < set.size() && set[i + 1] == '-') {
      if (c >= set[i] && c <= set[i + 2]) hit = true;
      // Together with the loop's own step this moves three characters on, past the end of the
      // range.
      i += 2;
    } else if (set[i] == c) {
      hit = true;
    }
  }
  // An empty set matches nothing, while a lone "!" matches any character.
  return hit != negate;
}

}  // namespace

// An address that does not parse, or that adds a port, user name or password to the right host,
// counts as remote and therefore fits no local grant.
Origin page_origin(std::string_view page_address) {
  auto u = parse_url(page_address);
  if (u && u->scheme == kAssetScheme && u->host && *u->host == kAssetHost && !u->port && u->username.empty() &&
      u->password.empty())
    return Origin::local_page();
  return Origin::remote(std::string(page_address));
}

AccessControl::AccessControl() : runtime(std::make_shared<ParsedScopeCache>()) {}

// The members are listed by hand, so a new table has to be added here and in operator==, or copies
// lose it and comparisons overlook it.
AccessControl::AccessControl(const AccessControl& o)
    : granted_commands(o.granted_commands),
      blocked_commands(o.blocked_commands),
      scope_records(o.scope_records),
      service_scopes(o.service_scopes),
      check_own_commands(o.check_own_commands),
      runtime(std::make_shared<ParsedScopeCache>()) {}

AccessControl& AccessControl::operator=(const AccessControl& o) {
  if (this != &o) {
    // The complete copy is made first, so an exception while copying leaves this object unchanged.
    // std::move selects the defaulted move assignment; without it this operator would call itself
    // without end.
    AccessControl copy(o);
    *this = std::move(copy);
  }
  return *this;
}

AccessControl::~AccessControl() = default;

bool AccessControl::operator==(const AccessControl& o) const {
  return granted_commands == o.granted_commands && blocked_commands == o.blocked_commands &&
         scope_records == o.scope_records && service_scopes == o.service_scopes &&
         check_own_commands == o.check_own_commands;
}

AccessControl build_access_control() {
  AccessControl acl;
  std::uint64_t next_scope_id = 1;
  const std::vector<std::string> windows(kWindowPatterns.begin(), kWindowPatterns.end());
  // Keys are inserted in byte order (the table is written in that order), so the http scope ids
  // come out as fetch 1, fetch_cancel 2, fetch_read_body 3, fetch_send 4.
  for (const auto& svc : granted_table()) {
    for (const char* cmd : svc.commands) {
      CommandGrant g;
      // Only the window patterns are filled in. webviews stays empty, so the web-view label has no
      // say in these grants.
      g.windows = windows;
      g.local = true;
      // Grants of other services keep an empty scope_id, and the second pass below skips them.
      if (std::string_view(svc.service) == "http") g.scope_id = next_scope_id++;
      // Produces keys such as "plugin:http|fetch", the form in which check_command receives a
      // command. A command listed twice would get two grants under one key.
      acl.granted_commands[std::string("plugin:") + svc.service + "|" + cmd].push_back(std::move(g));
    }
  }
  for (const auto& [key, grants] : acl.granted_commands)
    for (const auto& g : grants)
      if (g.scope_id) acl.scope_records[*g.scope_id] = http_scope();
  acl.service_scopes["fs"] = ScopeRecord{};
  // While this is false, a command without the "plugin:" prefix passes check_command even though
  // no grant fits it.
  acl.check_own_commands = false;
  return acl;
}

// Traced for the pattern "m*n" and the label "main": m matches, then the star is noted with mark
// 1. n fails against a, so mark becomes 2; it fails against i, so mark becomes 3; then n matches
// and both texts end, giving true.
bool label_pattern_matches(std::string_view p, std::string_view s) {
  // Iterative wildcard match with one back-track point for the last "*".
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      // The star takes an empty run at first. A later star replaces the earlier one as back-track
      // point, which is enough because the part between them has already matched at its earliest
      // place.
      star = pi++;
      mark = si;
      continue;
    }
    if (pi < p.size()) {
      if (p[pi] == '?') {
        pi++;
        si++;
        continue;
      }
      if (p[pi] == '[') {
        // The first "]" ends the set, so it cannot be a member of one. Without any "]" the "["
        // stands for itself.
        auto close = p.find(']', pi + 1);
        if (close != std::string_view::npos) {
          if (matches_set(p.substr(pi + 1, close - pi - 1), s[si])) {
            pi = close + 1;
            si++;
            continue;
          }
        } else if (s[si] == '[') {
          pi++;
          si++;
          continue;
        }
      } else if (p[pi] == s[si]) {
        pi++;
        si++;
        continue;
      }
    }
    // Reached on a mismatch or when the pattern ends before the label. With no star to fall back
    // on the match fails; otherwise the star takes one more character and matching resumes just
    // after it.
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    si = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  // Pattern characters left over after the trailing stars mean the label was too short. An empty
  // pattern matches only an empty label.
  return pi == p.size();
}

std::vector<CommandGrant> match_grants(const AccessControl& acl, std::string_view command,
                                       std::string_view window_label, std::string_view webview_label,
                                       const Origin& origin) {
  std::vector<CommandGrant> kept;
  // A blocked key wins over any grant, whatever the labels or origin stored with it.
  if (acl.blocked_commands.find(command) != acl.blocked_commands.end()) return kept;
  auto it = acl.granted_commands.find(command);
  if (it == acl.granted_commands.end()) return kept;
  for (const auto& g : it->second) {
    // The URL pattern is tested only for a remote grant and a remote page; a local grant and a
    // remote page, or the reverse, do not fit.
    bool context_fits = g.local ? origin.local : (!origin.local && remote_url_matches(g.remote_url, origin.url));
    if (!context_fits) continue;
    // One matching pattern from either list is enough, and a grant with both lists empty fits
    // nobody.
    bool label_fits = false;
    for (const auto& p : g.webviews)
      if (label_pattern_matches(p, webview_label)) label_fits = true;
    for (const auto& p : g.windows)
      if (label_pattern_matches(p, window_label)) label_fits = true;
    if (label_fits) kept.push_back(g);
  }
  return kept;
}

vellora::Result<std::vector<CommandGrant>> check_command(const AccessControl& acl, std::string_view command,
                                                         std::string_view window_label,
                                                         std::string_view webview_label, const Origin& origin) {
  std::vector<CommandGrant> kept;
  {
    // The tables never change after the build, but the authority is one shared object: the lookup
    // runs under its lock and the kept grants are copies, so nothing refers into it afterwards.
    std::lock_guard lock(acl.runtime->mutex);
    kept = match_grants(acl, command, window_label, webview_label, origin);
  }
  bool platform = command.starts_with("plugin:");
  // An ungranted platform command such as "plugin:fs|write_file" is refused here. The channel
  // fetch has no grant in the table either, so it needs its own exception.
  if ((platform || acl.check_own_commands) && command != kChannelFetchCommand && kept.empty())
    return vellora::Err("Command " + std::string(command) + " not allowed by ACL");
  return kept;
}

}  // namespace vellora_launcher::manifest
