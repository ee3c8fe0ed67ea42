// Which window may call which platform command, and the scopes of those commands.
//
// The tables are fixed data built with the manifest. The shell asks `check_command` on every call
// from a page before the call reaches a platform service or the dispatcher; it passes what the
// shell itself knows about the caller (window label, web-view label, the origin of the page it
// loaded), never anything the page sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vellora_launcher::manifest {

// One grant of a platform command.
struct CommandGrant {
  std::optional<std::uint64_t> scope_id;  // the scope record the service applies, if any
  std::vector<std::string> windows;       // window-label patterns
  std::vector<std::string> webviews;      // web-view-label patterns
  bool local = true;                      // local pages only (else remote, matching remote_url)
  std::string remote_url;                 // URL pattern a remote page's address must match
  bool operator==(const CommandGrant&) const = default;
};

// Where the calling page came from, as the shell knows it.
struct Origin {
  bool local = false;  // served by the shell from the embedded asset table
  std::string url;     // the page's full address (kept for remote pages)

  static Origin local_page() { return {true, {}}; }
  static Origin remote(std::string url) { return {false, std::move(url)}; }
};

// The origin of a page by the address the web view shows: local when it has the scheme and host
// under which the shell serves the embedded pages ("vellora://localhost/..."), else remote.
Origin page_origin(std::string_view page_address);

// One scope: a request must match an allow entry and no deny entry. For the HTTP bridge an entry
// is {"url": "<URL pattern>"}.
struct ScopeRecord {
  std::vector<nlohmann::ordered_json> allow;
  std::vector<nlohmann::ordered_json> deny;
  bool operator==(const ScopeRecord&) const = default;
};

// Command key ("plugin:<service>|<command>") to its grants; ordered byte-wise.
using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct ParsedScopeCache;  // scope.cpp: the parsed form of each command scope, filled on first use

struct AccessControl {
  CommandTable granted_commands;
  CommandTable blocked_commands;
  std::map<std::uint64_t, ScopeRecord> scope_records;
  std::map<std::string, ScopeRecord, std::less<>> service_scopes;
  bool check_own_commands = false;

  // The run-time authority's lock and its per-scope-id caches. A copy of the record starts with
  // caches of its own (it is a new authority), so copies never share mutable state.
  std::shared_ptr<ParsedScopeCache> runtime;

  AccessControl();
  AccessControl(const AccessControl& other);
  AccessControl& operator=(const AccessControl& other);
  AccessControl(AccessControl&&) noexcept = default;
  AccessControl& operator=(AccessControl&&) noexcept = default;
  ~AccessControl();

  // Equal tables; the caches are not part of the record's value.
  bool operator==(const AccessControl& other) const;
};

// The name of the shell's internal command by which a page collects the messages of a channel.
// The check never refuses it.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// The compiled-in tables: 143 granted platform commands, no blocked ones, the four HTTP scopes
// and the "fs" service scope.
AccessControl build_access_control();

// Whole-label file-name wildcard match ("*" any run, "?" one character, "[...]" a set).
bool label_pattern_matches(std::string_view pattern, std::string_view label);

// The grants of `command` that fit the caller, in list order; empty when none fits.
std::vector<CommandGrant> match_grants(const AccessControl& acl, std::string_view command,
                                       std::string_view window_label, std::string_view webview_label,
                                       const Origin& origin);

// The capability check for one call from a page. On success: the grants that travel with the
// call (possibly empty for an own command or the channel-fetch command). A refused call gets
// "Command <name> not allowed by ACL".
vellora::Result<std::vector<CommandGrant>> check_command(const AccessControl& acl, std::string_view command,
                                                         std::string_view window_label,
                                                         std::string_view webview_label, const Origin& origin);

}  // namespace vellora_launcher::manifest
