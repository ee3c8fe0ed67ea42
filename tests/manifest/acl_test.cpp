// The capability check as the shell runs it for every call from a page.
#include <gtest/gtest.h>

#include "manifest/access_control.hpp"

using namespace vellora_launcher::manifest;

namespace {

// Runs check_command against the table from build_access_control and against small tables made by
// hand, then tests the two helpers beside it, label_pattern_matches and page_origin. Tests that
// only read the built table share the one behind acl(); those that change it build their own. A
// call is described by its command, window label, webview label and origin. The result is either
// the list of matching grants, which is empty for commands that pass without one, or an error
// text.
struct Case {
  const char* name;
  const char* command;
  const char* window;
  bool local;
  bool allowed;
  std::optional<std::uint64_t> scope_id;  // of the one kept grant, when allowed
  bool expect_grant = true;               // own commands and the channel fetch carry none
};

// Built on the first call and const from then on, so no test can alter what another one sees.
const AccessControl& acl() {
  static const AccessControl a = build_access_control();
  return a;
}

}  // namespace

TEST(acl_check, TableOfCalls) {
  const Case cases[] = {
      {"minimize from main", "plugin:window|minimize", "main", true, true, std::nullopt},
      {"fetch from main", "plugin:http|fetch", "main", true, true, 1},
      {"fetch from splash", "plugin:http|fetch", "splash_window", true, true, 1},
      {"fetch from migration", "plugin:http|fetch", "migration_window", true, true, 1},
      {"fetch_cancel", "plugin:http|fetch_cancel", "main", true, true, 2},
      {"fetch_read_body", "plugin:http|fetch_read_body", "main", true, true, 3},
      {"fetch_send", "plugin:http|fetch_send", "main", true, true, 4},
      {"updater check from splash", "plugin:updater|check", "splash_window", true, true, std::nullopt},
      {"fs scope-app-index passes the check", "plugin:fs|scope-app-index", "main", true, true, std::nullopt},
      {"set_size refused", "plugin:window|set_size", "main", true, false, std::nullopt},
      {"show refused", "plugin:window|show", "main", true, false, std::nullopt},
      {"opener open_url refused", "plugin:opener|open_url", "main", true, false, std::nullopt},
      {"letter case of the service", "plugin:Window|close", "main", true, false, std::nullopt},
      {"letter case of the prefix", "Plugin:window|close", "main", true, true, std::nullopt, false},
      {"remote page", "plugin:window|close", "main", false, false, std::nullopt},
      {"unknown window label", "plugin:window|close", "settings", true, false, std::nullopt},
      {"window label differs in case", "plugin:window|close", "Main", true, false, std::nullopt},
      {"own command", "read_config", "main", true, true, std::nullopt, false},
      {"own command from a remote page", "read_config", "nowhere", false, true, std::nullopt, false},
      {"unknown own command goes to the dispatcher", "no_such_command", "main", true, true, std::nullopt, false},
      {"channel fetch", "plugin:__channel__|fetch", "main", true, true, std::nullopt, false},
      {"channel fetch from a remote page", "plugin:__channel__|fetch", "elsewhere", false, true, std::nullopt,
       false},
      {"empty name", "plugin:", "main", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the assertions below are shared by the whole
    // table.
    SCOPED_TRACE(c.name);
    Origin origin = c.local ? Origin::local_page() : Origin::remote("https://example.com/index.html");
    // One string serves as both window and webview label. The built grants have no webview
    // patterns, so the window label decides.
    auto r = check_command(acl(), c.command, c.window, c.window, origin);
    ASSERT_EQ(r.ok(), c.allowed) << (r.ok() ? "" : r.error());
    if (!c.allowed) {
      // The text is the same whatever the reason: a remote page, an unknown label or a command
      // without a grant.
      EXPECT_EQ(r.error(), std::string("Command ") + c.command + " not allowed by ACL");
      continue;
    }
    // These rows pass without a grant, so there is no first element to look at below.
    if (!c.expect_grant) continue;
    ASSERT_EQ(r->size(), 1u);
    // Both sides are optional: a row with nullopt demands a grant that has no scope id, not merely
    // an unchecked one.
    EXPECT_EQ((*r)[0].scope_id, c.scope_id);
  }
}

TEST(acl_check, TablesHoldTheGrantedCommandsOnly) {
  const auto& a = acl();
  // An exact count, so granting or withdrawing a command in the built table means changing this
  // number too.
  EXPECT_EQ(a.granted_commands.size(), 143u);
  EXPECT_TRUE(a.blocked_commands.empty());
  EXPECT_FALSE(a.check_own_commands);
  std::vector<std::uint64_t> ids;
  for (const auto& [key, grants] : a.granted_commands) {
    // Asserted before grants[0] is read; a command with two grants would also fail here.
    ASSERT_EQ(grants.size(), 1u) << key;
    const auto& g = grants[0];
    EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "migration_window", "splash_window"})) << key;
    EXPECT_TRUE(g.webviews.empty());
    EXPECT_TRUE(g.local);
    // Holds in both directions: http commands must have a scope id and other commands must not.
    EXPECT_EQ(g.scope_id.has_value(), key.starts_with("plugin:http|")) << key;
    if (g.scope_id) {
      // Collected in the order the loop visits the commands, and the comparison below depends on
      // order: fetch 1, fetch_cancel 2, fetch_read_body 3, fetch_send 4.
      ids.push_back(*g.scope_id);
      EXPECT_TRUE(a.scope_records.count(*g.scope_id)) << key;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  ASSERT_EQ(a.service_scopes.size(), 1u);
  EXPECT_EQ(a.service_scopes.begin()->first, "fs");
  EXPECT_TRUE(a.service_scopes.begin()->second.allow.empty());
  EXPECT_TRUE(a.service_scopes.begin()->second.deny.empty());
}

TEST(acl_check, BlockedKeyWinsOverItsGrant) {
  AccessControl a = build_access_control();
  // The key alone blocks, even with an empty value. The grant for the same command stays in the
  // table, so the refusal shows that blocking takes precedence.
  a.blocked_commands["plugin:window|close"] = {};
  auto r = check_command(a, "plugin:window|close", "main", "main", Origin::local_page());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command plugin:window|close not allowed by ACL");
}

TEST(acl_check, OwnCommandsCheckedOnlyWhenAsked) {
  AccessControl a = build_access_control();
  // The same call passes in TableOfCalls, where this flag is false. With it set, read_config needs
  // a grant and has none, while the channel fetch below stays exempt.
  a.check_own_commands = true;
  auto r = check_command(a, "read_config", "main", "main", Origin::local_page());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Command read_config not allowed by ACL");
  EXPECT_TRUE(check_command(a, kChannelFetchCommand, "main", "main", Origin::local_page()).ok());
}

TEST(acl_check, RemoteGrantNeedsItsAddressPattern) {
  AccessControl a;
  CommandGrant g;
  g.local = false;
  // The pattern names no path, yet the address with "/a?b" matches it. Another host does not, and
  // neither does a local page, because local is false.
  g.remote_url = "https://docs.example.com";
  g.windows = {"main"};
  a.granted_commands["plugin:app|name"] = {g};
  EXPECT_TRUE(check_command(a, "plugin:app|name", "main", "main", Origin::remote("https://docs.example.com/a?b")).ok());
  EXPECT_FALSE(check_command(a, "plugin:app|name", "main", "main", Origin::remote("https://evil.example/")).ok());
  EXPECT_FALSE(check_command(a, "plugin:app|name", "main", "main", Origin::local_page()).ok());
}

TEST(acl_check, WebviewPatternAloneIsEnough) {
  AccessControl a;
  CommandGrant g;
  // windows stays empty, so "other" matches nothing and the webview label has to carry the call:
  // "panel-3" fits, "side-3" does not.
  g.webviews = {"panel-*"};
  a.granted_commands["plugin:app|name"] = {g};
  EXPECT_TRUE(check_command(a, "plugin:app|name", "other", "panel-3", Origin::local_page()).ok());
  EXPECT_FALSE(check_command(a, "plugin:app|name", "other", "side-3", Origin::local_page()).ok());
}

// A pattern must cover the whole label, so "main" refuses both "main2" and "mai", and "*" accepts
// an empty label. In "a*b*c" against "axxbyyc" the stars take "xx" and "yy"; "axxbyy" fails
// because nothing is left for the "c".
TEST(acl_check, LabelPatterns) {
  struct {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},         {"main", "main2", false},      {"main", "mai", false},
      {"*", "", true},                {"*_window", "splash_window", true}, {"*_window", "main", false},
      {"s?lash", "splash", true},     {"[ms]ain", "main", true},     {"[!m]ain", "main", false},
      {"a*b*c", "axxbyyc", true},     {"a*b*c", "axxbyy", false},
  };
  for (auto& c : cases) EXPECT_EQ(label_pattern_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(acl_check, CopiesAreEqualAndIndependent) {
  AccessControl a = build_access_control();
  AccessControl b = a;
  EXPECT_EQ(a, b);
  // runtime differs between the two copies although a == b holds, so equality does not take that
  // field into account.
  EXPECT_NE(a.runtime, b.runtime);
  EXPECT_EQ(build_access_control(), build_access_control());
}

// Local means the vellora scheme with exactly localhost as host: a port or a user name makes the
// address remote, while path, query and fragment do not matter.
TEST(acl_check, PageOriginComesFromTheAddressTheViewShows) {
  struct {
    const char* address;
    bool local;
  } cases[] = {
      {"vellora://localhost/index.html", true},
      {"vellora://localhost/", true},
      {"vellora://localhost/splash.html?x#y", true},
      {"vellora://elsewhere/index.html", false},
      {"vellora://localhost:8080/index.html", false},
      {"vellora://user@localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (auto& c : cases) {
    auto o = page_origin(c.address);
    EXPECT_EQ(o.local, c.local) << c.address;
    if (!o.local) {
      // A remote origin keeps the address unchanged, even when it is empty, so that grants can be
      // matched against it.
      EXPECT_EQ(o.url, c.address);
    }
  }
}
