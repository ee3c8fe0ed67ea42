// The address test of the pages' HTTP bridge.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>

#include "manifest/access_control.hpp"
#include "manifest/scope.hpp"
#include "manifest/url.hpp"

using namespace vellora_launcher::manifest;

namespace {
// Refusal text up to the address. What follows is the serialised address when it parses, so an
// upper-case host shows up in lower case, and the caller's own text when it does not, as with "not
// a url".
constexpr const char* kRefused = "url not allowed on the configured scope: ";
}

TEST(scope_http, TableOfAddresses) {
  const AccessControl acl = build_access_control();
  struct {
    const char* url;
    const char* error;  // nullptr: passes
  } cases[] = {
      {"https://example.com/", nullptr},
      {"https://api.example.com/v1/apps?x=1&y=2#frag", nullptr},
      {"https://cognito-idp.eu-west-1.amazonaws.com", nullptr},
      {"https://example.com:8443/deep/path", nullptr},
      {"HTTPS://Example.COM/Path", nullptr},
      {"https://blocked.vellora.invalid", "url not allowed on the configured scope: https://blocked.vellora.invalid/"},
      {"https://blocked.vellora.invalid/any/path?q#f",
       "url not allowed on the configured scope: https://blocked.vellora.invalid/any/path?q#f"},
      {"https://BLOCKED.vellora.invalid/", "url not allowed on the configured scope: https://blocked.vellora.invalid/"},
      {"https://blocked.vellora.invalid:443/", "url not allowed on the configured scope: https://blocked.vellora.invalid/"},
      {"https://sub.blocked.vellora.invalid/", nullptr},
      // Trailing dots name the same host to DNS: the deny entry holds for them, the allow as well.
      {"https://blocked.vellora.invalid./", "url not allowed on the configured scope: https://blocked.vellora.invalid./"},
      {"https://Blocked.Vellora.Invalid../x", "url not allowed on the configured scope: https://blocked.vellora.invalid../x"},
      {"https://example.com./", nullptr},
      {"http://127.0.0.1.:53259/", nullptr},
      {"http://0x7f.1..:53259/events/shutdown", nullptr},
      {"http://localhost.:53259/", "url not allowed on the configured scope: http://localhost.:53259/"},
      {"http://example.com./", "url not allowed on the configured scope: http://example.com./"},
      {"ws://127.0.0.1:53259/", "scheme ws not supported"},
      {"wss://example.com/", "scheme wss not supported"},
      {"file:///etc/passwd", "scheme file not supported"},
      {"ftp://example.com/", "scheme ftp not supported"},
      {"http://127.0.0.1:53259/", nullptr},
      {"http://127.0.0.1:53259", nullptr},
      {"http://127.0.0.1:53259/events/shutdown", nullptr},
      {"http://127.0.0.1:53259/events/shutdown?now=1", nullptr},
      {"http://127.0.0.1:53260/events/shutdown", "url not allowed on the configured scope: http://127.0.0.1:53260/events/shutdown"},
      {"http://127.0.0.1/", "url not allowed on the configured scope: http://127.0.0.1/"},
      {"http://localhost:53259/events/shutdown", "url not allowed on the configured scope: http://localhost:53259/events/shutdown"},
      {"http://example.com/", "url not allowed on the configured scope: http://example.com/"},
      // Other spellings of the loopback address are read as that address, as the request would be.
      {"http://2130706433:53259/", nullptr},
      {"http://0x7f.1:53259/", nullptr},
      {"http://127.0.0.2:53259/", "url not allowed on the configured scope: http://127.0.0.2:53259/"},
      {"http://user@127.0.0.1:53259/", nullptr},
      {"data:text/plain,hello", nullptr},
      {"not a url", "url not allowed on the configured scope: not a url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The scope id goes in directly here; GrantsOfTheCheckCarryTheScope covers the overload that
    // takes the grants of a command check.
    auto r = check_http_scope(acl, 1, c.url);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      // An ASSERT, as there is no error to compare once the address has passed. It ends the whole
      // test, so later rows do not run after such a failure.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// Chains the two checks: check_command decides on the command and returns its grants, and the
// scope check then finds its entries through those grants instead of a fixed id.
TEST(scope_http, GrantsOfTheCheckCarryTheScope) {
  const AccessControl acl = build_access_control();
  auto grants = check_command(acl, "plugin:http|fetch", "main", "main", Origin::local_page());
  // The grants are dereferenced below, which needs a result that is ok.
  ASSERT_TRUE(grants.ok());
  EXPECT_TRUE(check_http_scope(acl, *grants, "https://example.com/x").ok());
  // Same host and path as the line above with only the scheme changed: being allowed over https
  // does not extend to http.
  EXPECT_EQ(check_http_scope(acl, *grants, "http://example.com/x").error(), std::string(kRefused) + "http://example.com/x");
  // A call without a scoped grant has no allow entries.
  EXPECT_FALSE(check_http_scope(acl, std::vector<CommandGrant>{}, "https://example.com/").ok());
  // An id without a record refuses.
  EXPECT_FALSE(check_http_scope(acl, 99, "https://example.com/").ok());
}

// Pins down when a scope is parsed: on the first check that needs it, once per authority even when
// several threads race for it, and separately for a copy.
TEST(scope_http, ParsedOncePerAuthority) {
  const AccessControl acl = build_access_control();
  // Building the access control parses nothing yet, so the count starts at zero.
  EXPECT_EQ(scope_parse_count(acl, 1), 0u);
  std::vector<std::thread> threads;
  // Eight threads start on a scope that has not been parsed, so they compete for the first parse.
  // They share acl by reference, and it has to outlive them.
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; k++) EXPECT_TRUE(check_http_scope(acl, 1, "https://example.com/").ok());
    });
  // The count is read after the joins, when all 8 * 20 = 160 checks are done.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(check_http_scope(acl, 1, "http://127.0.0.1:53259/").ok());
  // 161 checks of two different addresses gave one parse: the count belongs to the scope id, not
  // to the address.
  EXPECT_EQ(scope_parse_count(acl, 1), 1u);
  EXPECT_EQ(scope_parse_count(acl, 2), 0u);  // only fetch reads a scope
  // A copy is a new authority with caches of its own.
  AccessControl copy = acl;
  // The original stands at 1 by now, so 0 shows that the copy did not take over the parsed scope.
  EXPECT_EQ(scope_parse_count(copy, 1), 0u);
}

// One unreadable entry refuses even an address that another entry allows. The entries are changed
// before the first check because a scope is parsed once per authority.
TEST(scope_http, EntryThatDoesNotParseRefuses) {
  AccessControl acl = build_access_control();
  // The bad entry joins those already in record 1, which let this address pass in
  // TableOfAddresses. The refusal therefore comes from the added entry and not from the lack of a
  // matching one.
  acl.scope_records[1].allow.push_back({{"url", "https://:name.example.com"}});
  EXPECT_FALSE(check_http_scope(acl, 1, "https://example.com/").ok());
  // This list is replaced, not extended. Its one entry has a "path" and no "url", so the HTTP
  // check finds no address pattern in it.
  acl.scope_records[2].allow = {{{"path", "/tmp"}}};
  EXPECT_FALSE(check_http_scope(acl, 2, "https://example.com/").ok());
}

// Each row sets one allow entry against one address. A pattern without a path accepts "/x", "*."
// needs a label in front of the domain, and ":443" matches an https address without a port because
// 443 is the default there.
TEST(scope_http, PatternComponents) {
  struct {
    // The doubled backslashes in the rows are C++ escapes: the pattern itself holds a single one
    // before the colon.
    const char* pattern;
    const char* url;
    bool match;
  } cases[] = {
      {"https://example.com/api/*", "https://example.com/api/v1", true},
      {"https://example.com/api/*", "https://example.com/other", false},
      {"https://*.example.com", "https://a.example.com/x", true},
      {"https://*.example.com", "https://example.com/x", false},
      {"https://example.com:8443", "https://example.com:8443/", true},
      {"https://example.com:8443", "https://example.com/", false},
      {"https://example.com:443", "https://example.com/", true},
      {"https://example.com?a=1", "https://example.com/?a=1", true},
      {"https://example.com?a=1", "https://example.com/?a=2", false},
      {"https://example.com#top", "https://example.com/#top", true},
      {"https://example.com#top", "https://example.com/#end", false},
      {"http://*", "https://example.com/", false},
      {"https://example.com", "https://example.com./", true},
      {"https://example.com.", "https://example.com/", true},
      {"https://*.example.com", "https://a.example.com../", true},
      {"https://example.com", "https://example.com.a/", false},
      {"http://[::1]:8080", "http://[0:0::1]:8080/", true},
      // ":" before a letter opens a named group, as the pattern standard has it, in a bracketed
      // host too; an IPv6 address with hex letters is spelt with "\:". The unescaped entry does
      // not parse and so refuses.
      {"http://[\\:\\:ffff\\:7F00\\:1]:8080", "http://[::FFFF:127.0.0.1]:8080/", true},
      {"http://[\\:\\:ffff\\:7f00\\:1]:8080", "http://[::ffff:7f00:2]:8080/", false},
      {"http://[::ffff:7f00:1]:8080", "http://[::ffff:7f00:1]:8080/", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    // A new authority per row, since a scope is parsed once per authority and a changed entry
    // might not be read again.
    AccessControl acl;
    acl.scope_records[1].allow = {{{"url", c.pattern}}};
    EXPECT_EQ(check_http_scope(acl, 1, c.url).ok(), c.match);
  }
}

// Short IPv4 forms are filled up, so 127.1 becomes 127.0.0.1. In IPv6 the longest run of zero
// groups shrinks to "::", and of two equal runs the first: 1:0:0:2:0:0:3:4 gives 1::2:0:0:3:4. A
// drive letter at the start of a file path stops ".." from climbing above it, so "C|/a/../../x"
// ends as "C:/x".
TEST(scope_url, ParseAndSerialise) {
  using namespace std::literals;
  struct {
    // A string_view made from an sv literal keeps the row with embedded zero bytes whole; a const
    // char* would end at the first one. An octal escape takes at most three digits, so \2260 is
    // the byte 0x96 followed by "0" and comes out as "%960".
    std::string_view in;
    const char* out;  // nullptr: does not parse
  } cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com:443/a/./b/../c", "https://example.com/a/c"},
      {"http://example.com:80", "http://example.com/"},
      {"http://example.com:8080/x y", "http://example.com:8080/x%20y"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
      {"http://127.1:53259/", "http://127.0.0.1:53259/"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      // One spelling per IPv6 address, as the request reaches it (found by fuzzing: "[::0]").
      {"https:[::0]:8080/\2260/", "https://[::]:8080/%960/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[0000::0001]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
      {"http://[:::]/", nullptr},
      {"http://[1::2::3]/", nullptr},
      {"http://[12345::]/", nullptr},
      {"http://[::1.2.3]/", nullptr},
      {"http://[::01.2.3.4]/", nullptr},
      {"http://[1:]/", nullptr},
      {"https://u:p@example.com/?q=a b#f g", "https://u:p@example.com/?q=a%20b#f%20g"},
      {"  https://example.com/\t\n  ", "https://example.com/"},
      {"data:text/plain,hi", "data:text/plain,hi"},
      {"https://example.com:99999/", nullptr},
      {"https:///", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://bücher.example/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"/relative", nullptr},
      {"httpxt://127.0.0\x81" "0\x81\x10 :", nullptr},  // an opaque host with a blank
      {"foo://a|b/", nullptr},
      {"foo://h\x10st/", "foo://h%10st/"},
      // file: takes a host only after "//", and never a user or port. "@" and ":" early in the
      // path were read as an empty user and port, giving "file:///0/...", which reads back as
      // the host 0.0.0.0 (found by fuzzing; the second case is the finding itself).
      {"file:/@:/0", "file:///@:/0"},
      {"file:/@:/0/x1]\xbb\x01\0\0:8080/x7f325\0\0\0tp://0x\t\t\t\t\t\t\t\t\t\t\t\0\0\0.\0\0/.?\xff\xff\xff?0api/"sv,
       "file:///@:/0/x1]%BB%01%00%00:8080/x7f325%00%00%00tp://0x%00%00%00.%00%00/?%FF%FF%FF?0api/"},
      {"file:@/0", "file:///@/0"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file:/etc/passwd", "file:///etc/passwd"},
      {"file:etc/passwd", "file:///etc/passwd"},
      {"file:\\\\Server\\share\\x", "file://server/share/x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://127.1/x", "file://127.0.0.1/x"},
      {"file://[::1]/x", "file://[::1]/x"},
      {"file://u@host/x", nullptr},
      {"file://host:8080/x", nullptr},
      {"file://[::1]:8080/x", nullptr},
      {"file://C|/a/../../x", "file:///C:/x"},
      {"file:C|/x", "file:///C:/x"},
      {"file:///a/../C|/x", "file:///C:/x"},
      {"file:///a/C|/x", "file:///a/C|/x"},
      {"file://host/C:/..", "file://host/C:/"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parse_url(c.in);
    if (!c.out) {
      EXPECT_FALSE(u.ok());
      continue;
    }
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->serialize(), c.out);
    // The serialised form is what the bridge hands on: it must read back as the same address.
    auto again = parse_url(u->serialize());
    ASSERT_TRUE(again.ok()) << again.error();
    // Compares the parsed values, not only their text: an address can print in a form that reads
    // back with its parts divided differently, such as a path that turns into a host.
    EXPECT_EQ(*again, *u) << again->serialize();
  }
}
