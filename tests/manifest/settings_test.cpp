// The pages' content security policy and the self-updater's settings.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <glib.h>

#include "manifest/manifest.hpp"
#include "manifest/settings.hpp"
#include "manifest/updater_settings.hpp"

using namespace vellora_launcher::manifest;

namespace {

// Cuts a policy at "; " and each piece at its first blank into name and sources. For "a 1; b 2"
// the first cut is at 3, the next piece starts at 5, and the result maps a to "1" and b to "2".
std::map<std::string, std::string> directives_of(const std::string& policy) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // With <= a policy that ends in "; " gives one more, empty piece, which fails the check for a
  // blank. With < it would go unnoticed.
  while (start <= policy.size()) {
    auto end = policy.find("; ", start);
    std::string d = policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
    auto blank = d.find(' ');
    EXPECT_NE(blank, std::string::npos) << d;
    // Checked before the assignment, which would silently replace the earlier value.
    EXPECT_FALSE(out.count(d.substr(0, blank))) << "directive twice: " << d;
    out[d.substr(0, blank)] = d.substr(blank + 1);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

}  // namespace

TEST(assets_settings, PolicyHoldsTheSixDirectivesAsStored) {
  const SecuritySettings s = build_security_settings();
  // A script hash is passed in on purpose: script-src is listed as untouched, so the hash must not
  // show up anywhere in the text.
  const std::string policy = csp_policy_text(s, std::vector<std::string_view>{"'sha256-abc='"});
  auto d = directives_of(policy);
  const std::map<std::string, std::string> expected = {
      {"default-src",
       "'self' ipc: customprotocol: asset: blob: data: filesystem: ws: wss: http: https: vellora: 'unsafe-eval' "
       "'unsafe-inline'"},
      {"script-src", "'self' 'unsafe-inline' 'unsafe-eval' asset: blob: data: https: http: vellora: icon:"},
      {"style-src", "'self' 'unsafe-inline' asset: blob: data: https: http: vellora: icon:"},
      {"connect-src", "'self' ipc: ws: wss: http: https: vellora: localhost: 127.0.0.1:* [::1]:*"},
      {"img-src", "'self' 'unsafe-inline' asset: blob: data: http: https: vellora: icon: filesystem:"},
      {"font-src", "'self' 'unsafe-inline' https: http: data: vellora: icon: asset:"},
  };
  EXPECT_EQ(d, expected);
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
  EXPECT_EQ(policy.find("sha256"), std::string::npos);
  EXPECT_FALSE(policy.ends_with(";") || policy.ends_with(" "));
  // The stored order is part of the check, since vectors compare element by element.
  EXPECT_EQ(s.untouched_directives, (std::vector<std::string>{"style-src", "script-src", "connect-src"}));
  EXPECT_FALSE(s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.allow.empty());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.headers.has_value());
  EXPECT_EQ(s.pattern, BridgePattern::Direct);
  EXPECT_FALSE(s.freeze_prototype);
}

// script-src loses its protection through the differing letter case and gets the hash appended
// after its stored sources. style-src is still listed and keeps its text.
TEST(assets_settings, OnlyAnExactlyListedDirectiveIsLeftUntouched) {
  SecuritySettings s = build_security_settings();
  s.untouched_directives = {"Script-src", "style-src"};  // a letter case variant does not count
  auto d = directives_of(csp_policy_text(s, std::vector<std::string_view>{"'sha256-abc='"}));
  EXPECT_TRUE(d["script-src"].ends_with(" icon: 'sha256-abc='"));
  EXPECT_EQ(d["style-src"], "'self' 'unsafe-inline' asset: blob: data: https: http: vellora: icon:");
  // connect-src is missing from the list here and still gets no hash, so being unlisted does not
  // by itself add one.
  EXPECT_EQ(d["connect-src"].find("sha256"), std::string::npos);
}

TEST(assets_settings, BuildAndBundleSettings) {
  auto b = build_build_settings();
  // The serialised form has the "/" that an address without a path gets.
  EXPECT_EQ(b.dev_url.serialize(), "http://localhost:3000/");
  EXPECT_EQ(b.frontend_dist, "../dist");
  // Each operand is tested for being set, so one expectation covers both commands.
  EXPECT_FALSE(b.before_build_command || b.before_dev_command);
  auto bundle = build_bundle_settings();
  EXPECT_EQ(bundle.icons,
            (std::vector<std::string>{"../public/logo256.png", "../public/logo512.png", "../public/favicon.ico"}));
  EXPECT_EQ(bundle.windows_webview_install.mode, WebviewInstall::Mode::DownloadBootstrapper);
  EXPECT_TRUE(bundle.windows_webview_install.silent);
  EXPECT_FALSE(bundle.windows_webview_install.fixed_runtime_path);
  auto app = build_app_switches();
  EXPECT_FALSE(app.tray_icon || app.global_api_object || app.macos_private_api || app.linux_app_id);
}

TEST(assets_settings, UpdaterSettings) {
  auto p = build_plugin_settings();
  // Fatal, so that the lookup below is not tried on an empty set of plugins.
  ASSERT_EQ(p.size(), 1u);
  const auto& u = p.at("updater");
  EXPECT_EQ(u, (nlohmann::ordered_json{{"active", true},
                               {"createUpdaterArtifacts", "v1Compatible"},
                               {"dialog", true},
                               {"endpoints", {VELLORA_UPDATE_ENDPOINT}},
                               {"pubkey", VELLORA_UPDATE_PUBKEY}}))
      << "the feed and key that this build was configured with";
  // The accessors must agree with the JSON above, as both give the same feed and key.
  EXPECT_EQ(update_endpoint(), VELLORA_UPDATE_ENDPOINT);
  EXPECT_EQ(update_public_key(), VELLORA_UPDATE_PUBKEY);
  EXPECT_TRUE(update_endpoint().starts_with("https://"));
  // The key is the base64 text of a minisign public-key file: a comment line, then the base64 of
  // "Ed", the 8-byte key id and the 32-byte Ed25519 key.
  gsize len = 0;
  // GLib needs a zero-terminated text, hence the std::string. The decoded buffer is new memory,
  // and its length comes back through len because it need not end in a zero.
  guchar* raw = g_base64_decode(std::string(update_public_key()).c_str(), &len);
  std::string file(reinterpret_cast<char*>(raw), len);
  g_free(raw);
  auto nl = file.find('\n');
  // Without a newline, nl + 1 would wrap to 0 and the second line would be cut from the wrong
  // place.
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  EXPECT_TRUE(file.ends_with("\n"));
  // Takes what lies between the first newline and the closing one. For a file of 10 bytes with the
  // newline at 3 this is 5 characters from index 4, leaving out the newline at 9.
  std::string line2 = file.substr(nl + 1, file.size() - nl - 2);
  raw = g_base64_decode(line2.c_str(), &len);
  // 2 + 8 + 32 = 42 bytes.
  EXPECT_EQ(len, 42u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 2), "Ed");
  g_free(raw);
}

// The arguments after the template are version, target and architecture. Each placeholder is
// filled wherever it occurs, both in plain braces and as upper-case percent escapes, and a
// template without any comes back unchanged.
TEST(assets_settings, UpdateAddressPlaceholders) {
  struct {
    const char* tmpl;
    const char* expected;
  } cases[] = {
      {"https://updates.vellora.example/updater/launcher/{{target}}/{{current_version}}",
       "https://updates.vellora.example/updater/launcher/windows/2.1.10"},
      {"https://h/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D?arch=%7B%7Barch%7D%7D",
       "https://h/windows/2.1.10?arch=x86_64"},
      {"https://h/{{arch}}/{{target}}-{{target}}", "https://h/x86_64/windows-windows"},
      {"https://h/static", "https://h/static"},
      // Lower-case escapes are not the encoded placeholder.
      {"https://h/%7b%7btarget%7d%7d", "https://h/%7b%7btarget%7d%7d"},
  };
  for (auto& c : cases) EXPECT_EQ(fill_update_endpoint(c.tmpl, "2.1.10", "windows", "x86_64"), c.expected) << c.tmpl;
}

TEST(assets_settings, ManifestCarriesTheGroups) {
  // Checked against what the groups must hold, not against the builders that filled them.
  auto m = build_app_manifest();
  // No hashes are passed, so the text shows the stored directives alone.
  auto d = directives_of(csp_policy_text(m.security, std::vector<std::string_view>{}));
  EXPECT_EQ(d.size(), 6u);
  EXPECT_EQ(d["connect-src"], "'self' ipc: ws: wss: http: https: vellora: localhost: 127.0.0.1:* [::1]:*");
  EXPECT_EQ(m.security.untouched_directives, (std::vector<std::string>{"style-src", "script-src", "connect-src"}));
  ASSERT_TRUE(m.plugin_settings.contains("updater"));
  EXPECT_EQ(m.plugin_settings.at("updater").at("endpoints"), nlohmann::ordered_json::array({VELLORA_UPDATE_ENDPOINT}));
  EXPECT_EQ(m.plugin_settings.at("updater").at("pubkey"), VELLORA_UPDATE_PUBKEY);
  ASSERT_NE(m.assets, nullptr);
  // Compares pointers: the manifest refers to the embedded assets themselves, not to a copy.
  EXPECT_EQ(m.assets, embedded_assets());
  // An exact count, so granting or withdrawing a command means changing this number too.
  EXPECT_EQ(m.access_control.granted_commands.size(), 143u);
  EXPECT_EQ(m.access_control.service_scopes.count("fs"), 1u);
}
