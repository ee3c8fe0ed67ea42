// The embedded pages served to a real web view from our own scheme.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <map>
#include <set>

#include "manifest/assets.hpp"
#include "manifest/settings.hpp"
#include "shell/gtk/asset_scheme.hpp"

namespace vellora_launcher::manifest::generated {
// Declared here by hand. The web view tests and the assets_resolve tests use the same table, so
// the paths they name are its entries.
const GeneratedAssets& placeholder_table();
}

using namespace vellora_launcher;
using manifest::generated::placeholder_table;

namespace {

// A hang guard only: a page that never loads fails the test instead of blocking the run.
constexpr guint kGuardSeconds = 60;

// Turns WebKit's asynchronous calls into blocking ones. Each operation starts its call, then runs
// the GLib main loop in spin() until a callback sets a flag on the caller's stack.
class Browser {
 public:
  Browser() {
    // An ephemeral context keeps its data in memory, so one Browser does not see what another has
    // cached or stored.
    context_ = webkit_web_context_new_ephemeral();
    // Registered before the view exists, so that its first load already finds the scheme. The
    // provider and the settings go in by address and must outlive the context.
    shell::register_asset_scheme_on(context_, &placeholder_table().provider, &security());
    // An offscreen window lets the view be laid out and drawn without showing anything on the
    // display.
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    // The container takes over the view's floating reference, so view_ is a borrowed pointer that
    // lives as long as the window.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
  }
  ~Browser() {
    // GTK holds the reference to a top-level window, so it is destroyed and not unreferenced. The
    // view goes with it, before the context reference is dropped.
    gtk_widget_destroy(window_);
    g_object_unref(context_);
  }

  // A function-local static, so its address stays valid for each Browser and the tests can compare
  // the served policy with the same settings.
  static const manifest::SecuritySettings& security() {
    static const manifest::SecuritySettings s = manifest::build_security_settings();
    return s;
  }

  // Loads `uri`; true when the load finished, false when it failed.
  bool load(const std::string& uri) {
    bool ok = false, done = false;
    // Lambdas without captures are needed to become C callbacks, so the flags travel through the
    // user data pointer.
    struct Ctx {
      bool* ok;
      bool* done;
    } ctx{&ok, &done};
    gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                        auto* c = static_cast<Ctx*>(p);
                                        // WebKit reports a finished load after a failed one as
                                        // well. Without the check on done, that late event would
                                        // turn a failure into a success.
                                        if (e == WEBKIT_LOAD_FINISHED && !*c->done) {
                                          *c->ok = true;
                                          *c->done = true;
                                        }
                                      }),
                                      &ctx);
    gulong failed = g_signal_connect(view_, "load-failed",
                                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer p) {
                                       auto* c = static_cast<Ctx*>(p);
                                       *c->ok = false;
                                       *c->done = true;
                                       return TRUE;  // no error page: its own load would end a later wait
                                     }),
                                     &ctx);
    webkit_web_view_load_uri(view_, uri.c_str());
    spin(done);
    // Both handlers point at ctx on this stack frame, so they have to go before the function
    // returns. They would also answer for the next load.
    g_signal_handler_disconnect(view_, changed);
    g_signal_handler_disconnect(view_, failed);
    return ok;
  }

  // Shows `html` as if it came from `base` (a page that is not ours).
  bool load_html(const std::string& html, const std::string& base) {
    // No failure handler here: the answer is true once the load has finished, and false if the
    // guard in spin() ran out first.
    bool done = false;
    gulong changed = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                        if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                                      }),
                                      &done);
    // The base address gives the page its origin; it is not fetched, so the host need not exist.
    webkit_web_view_load_html(view_, html.c_str(), base.c_str());
    spin(done);
    g_signal_handler_disconnect(view_, changed);
    return done;
  }

  // Runs an async function body in the page and answers its result as text.
  std::string js(const std::string& body) {
    struct Ctx {
      std::string result;
      bool done = false;
    } ctx;
    // The text is a function body, so it can use return and await, and a returned promise is
    // waited for. -1 means a zero-terminated text, and the null world name selects the page's own
    // script world, where its globals are visible.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer p) {
          auto* c = static_cast<Ctx*>(p);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) {
            // The string and the value both belong to the caller and are released separately.
            char* s = jsc_value_to_string(v);
            c->result = s ? s : "";
            g_free(s);
            g_object_unref(v);
          } else {
            // A script that throws or a promise that rejects arrives here as an error. Putting it
            // into the result makes the caller's comparison fail with the message in view.
            c->result = std::string("error: ") + (err ? err->message : "?");
            if (err) g_error_free(err);
          }
          c->done = true;
        },
        &ctx);
    spin(ctx.done);
    return ctx.result;
  }

 private:
  void spin(bool& done) {
    bool timed_out = false;
    // The loop below blocks until some event arrives. This timer makes sure that one does, even if
    // the page stays silent.
    guint guard = g_timeout_add_seconds(kGuardSeconds, +[](gpointer p) {
      *static_cast<bool*>(p) = true;
      // Removes the timer after it has fired once.
      return G_SOURCE_REMOVE;
    }, &timed_out);
    while (!done && !timed_out) g_main_context_iteration(nullptr, TRUE);
    // A timer that has fired is already gone, and GLib complains about removing an unknown source
    // id.
    if (!timed_out) g_source_remove(guard);
    // The ASSERT returns from spin() alone: the test is marked as failed, but the calling method
    // goes on and returns what it has.
    ASSERT_FALSE(timed_out) << "the page did not answer";
  }

  WebKitWebContext* context_;
  GtkWidget* window_;
  WebKitWebView* view_;
};

// Only the tests that open a Browser use this fixture; the assets_resolve tests below run without
// a display.
class assets_serving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the suite. gtk_init_check reports failure where gtk_init would end the
    // process, and without DISPLAY it is not tried at all.
    if (std::getenv("DISPLAY")) have_display_ = gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no Browser is built without GTK.
    if (!have_display_) GTEST_SKIP() << "needs an X display (scripts/test starts one)";
  }
  // Static, because gtest creates a new fixture object for each test.
  static inline bool have_display_ = false;
};

// Keeps empty pieces and gives at least one piece: "a; b" cut at "; " gives "a" and "b", an empty
// text gives one empty piece. sep must not be empty, or start would not move on.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + sep.size();
  }
}

}  // namespace

// The policy in force, as the page's own violation report gives it: an image from a scheme that
// "img-src" does not list is refused, and the report carries the policy text the page got.
constexpr const char* kPolicyProbe = R"(
  return await new Promise(resolve => {
    document.addEventListener('securitypolicyviolation',
                              e => resolve(e.effectiveDirective + '|' + e.originalPolicy), {once: true});
    const i = new Image();
    i.src = 'ftp://127.0.0.1/probe.png';
    document.body.appendChild(i);
    setTimeout(() => resolve('no violation reported'), 10000);
  });)";

TEST_F(assets_serving, PageLoadsWithItsPolicyModulesFontsAndStyles) {
  Browser b;
  ASSERT_TRUE(b.load("vellora://localhost/index.html"));
  const std::string report = b.js(kPolicyProbe);
  // If no violation comes within ten seconds, the probe's own text lands here and ends the test
  // with a clear message.
  ASSERT_TRUE(report.starts_with("img-src|")) << report;
  // Skips the eight characters of "img-src|".
  const std::string policy = report.substr(8);
  EXPECT_EQ(policy, manifest::csp_policy_text(Browser::security()));
  auto directives = split(policy, "; ");
  // The set below would swallow a repeated name, so the number of directives is checked on its
  // own.
  EXPECT_EQ(directives.size(), 6u);
  std::set<std::string> names;
  for (auto& d : directives) names.insert(d.substr(0, d.find(' ')));
  EXPECT_EQ(names, (std::set<std::string>{"default-src", "script-src", "style-src", "connect-src", "img-src",
                                          "font-src"}));
  // A nonce or hash in a source list makes browsers ignore 'unsafe-inline' there, which would
  // block the page's inline style and scripts.
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
  EXPECT_EQ(policy.find("sha256-"), std::string::npos);

  // The inline style block applies, the style sheet and its font load, the module and the module
  // it imports run, a picture loads, and the policy lets a script evaluate text.
  EXPECT_EQ(b.js("return getComputedStyle(document.getElementById('inline-probe')).color;"), "rgb(1, 2, 3)");
  EXPECT_EQ(b.js("return getComputedStyle(document.querySelector('.sheet-probe')).marginLeft;"), "7px");
  EXPECT_EQ(b.js("return document.documentElement.dataset.module;"), "loaded:main");
  // The sample character selects the font faces whose range covers it. No matching face would give
  // an empty text, and two would give "loaded,loaded".
  EXPECT_EQ(b.js("const f = await document.fonts.load('16px \"Inter Probe\"', '\u1EE8');"
                 "return f.map(x => x.status).join();"),
            "loaded");
  // decode() rejects for a picture that did not load, so a width is read only from a real image.
  EXPECT_EQ(b.js("const i = document.querySelector('img'); await i.decode(); return String(i.naturalWidth);"), "48");
  // eval works only while the policy's script sources include 'unsafe-eval'.
  EXPECT_EQ(b.js("return String(eval('6 * 7'));"), "42");
}

TEST_F(assets_serving, PathsFallBackToPages) {
  Browser b;
  struct {
    const char* uri;
    const char* page;
  } cases[] = {
      {"vellora://localhost/splash.html", "splash"},
      {"vellora://localhost/", "main"},
      {"vellora://localhost/splash", "splash"},
      {"vellora://localhost/migration?x=1", "migration"},
      {"vellora://localhost/no/such/page", "main"},
      {"vellora://localhost/assets", "main"},
      {"vellora://localhost/%73plash.html", "splash"},  // percent-encoded path
  };
  // The body's data-page tells which page was served, and the module's mark tells that its script
  // ran too. The wait for that mark takes at most about 250 * 20 ms = 5 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ASSERT_TRUE(b.load(c.uri));
    EXPECT_EQ(b.js("return document.body.dataset.page;"), c.page);
    // Module scripts may still be running when the load reports finished: wait for them, bounded.
    EXPECT_EQ(b.js("for (let i = 0; i < 250 && !document.documentElement.dataset.module; i++)"
                   "  await new Promise(r => setTimeout(r, 20));"
                   "return document.documentElement.dataset.module;"),
              std::string("loaded:") + c.page);
  }
  // A page reached through a fallback goes out with the policy too.
  ASSERT_TRUE(b.load("vellora://localhost/no/such/page"));
  EXPECT_EQ(b.js(kPolicyProbe), "img-src|" + manifest::csp_policy_text(Browser::security()));
}

TEST_F(assets_serving, OtherHostsAndTheLocalFileSchemeAreNotServed) {
  Browser b;
  ASSERT_TRUE(b.load("vellora://localhost/index.html"));
  EXPECT_EQ(b.js("try { await fetch('asset://localhost/etc/hostname'); return 'served'; } catch (e) { return 'refused'; }"),
            "refused");
  // The policy's img-src lists "asset:" while its connect-src does not. The image therefore shows
  // that nothing serves the scheme, where the fetch above could have been stopped by the policy
  // alone.
  EXPECT_EQ(b.js("const i = new Image(); i.src = 'asset://localhost/favicon.ico';"
                 "try { await i.decode(); return 'served'; } catch (e) { return 'refused'; }"),
            "refused");
  // Top-level loads, which the page's source lists do not govern. A foreign host, the asset scheme
  // and an added port each have to end in load-failed for load() to return false.
  EXPECT_FALSE(b.load("vellora://elsewhere/index.html"));
  EXPECT_FALSE(b.load("asset://localhost/etc/hostname"));
  EXPECT_FALSE(b.load("vellora://localhost:8080/index.html"));
}

TEST_F(assets_serving, PagesFromElsewhereCannotLoadOurs) {
  Browser b;
  // This page does not come from our scheme and so carries none of our policy; the refusals below
  // have another cause.
  ASSERT_TRUE(b.load_html("<!doctype html><body>remote</body>", "http://example.invalid/"));
  EXPECT_EQ(b.js("const i = new Image(); i.src = 'vellora://localhost/mark.svg';"
                 "try { await i.decode(); return 'loaded'; } catch (e) { return 'refused'; }"),
            "refused");
  // Responses carry "Access-Control-Allow-Origin: *", yet that header alone must not open them to
  // a foreign page. If it did, the result would show how many characters were read.
  EXPECT_EQ(b.js("try { const r = await fetch('vellora://localhost/index.html'); return 'read ' + (await r.text()).length; }"
                 " catch (e) { return 'refused'; }"),
            "refused");
}

TEST(assets_resolve, OnlyPagesCarryThePolicy) {
  const auto& p = placeholder_table().provider;
  const auto security = manifest::build_security_settings();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers cors = {{"Access-Control-Allow-Origin", "*"}};
  // The lists are compared as vectors, so the order counts as well: the origin header first, then
  // the policy.
  Headers page = cors;
  page.emplace_back("Content-Security-Policy", manifest::csp_policy_text(security));
  EXPECT_EQ(shell::asset_response_headers(p, security, "/index.html"), page);
  EXPECT_EQ(shell::asset_response_headers(p, security, "/assets/placeholder.js"), cors);
  EXPECT_EQ(shell::asset_response_headers(p, security, "/favicon.ico"), cors);
  // Settings without a policy leave the header out instead of sending an empty one.
  manifest::SecuritySettings none;
  EXPECT_EQ(shell::asset_response_headers(p, none, "/index.html"), cors);
}

// The order is the path itself, the path with ".html", the path as a folder with "index.html",
// then "/index.html", stopping at the first hit. "/splash" stops at its second try. A trailing
// slash is not doubled, so "/assets/" leads to "/assets/index.html", and for "/" the last two
// steps are the same key, tried once.
TEST(assets_resolve, FallbackOrder) {
  const auto& p = placeholder_table().provider;
  struct {
    const char* path;
    const char* key;  // nullptr: nothing answers
    std::vector<std::string> tried;
  } cases[] = {
      {"/splash.html", "/splash.html", {"/splash.html"}},
      {"/splash", "/splash.html", {"/splash", "/splash.html"}},
      {"/", "/index.html", {"/", "/.html", "/index.html"}},
      {"/assets", "/index.html", {"/assets", "/assets.html", "/assets/index.html", "/index.html"}},
      {"/assets/", "/index.html", {"/assets/", "/assets/.html", "/assets/index.html", "/index.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> tried;
    auto r = shell::resolve_asset(p, c.path, &tried);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(tried, c.tried);
    // The body must be that of the key which answered, not of the path asked for.
    EXPECT_EQ(r->body, *manifest::asset_lookup(p, c.key));
  }
  manifest::AssetProvider empty;
  // With no entries even the last fallback finds nothing, and the caller gets an empty optional.
  EXPECT_FALSE(shell::resolve_asset(empty, "/index.html").has_value());
}

// The type follows from the ending after the last dot, in either letter case. A name without one
// gets the generic binary type.
TEST(assets_resolve, MimeTypes) {
  EXPECT_EQ(shell::asset_mime_type("/index.html"), "text/html");
  EXPECT_EQ(shell::asset_mime_type("/assets/main-D-wyQhqV.js"), "text/javascript");
  EXPECT_EQ(shell::asset_mime_type("/assets/inter-latin-wght-normal-Dx4kXJAl.woff2"), "font/woff2");
  EXPECT_EQ(shell::asset_mime_type("/LOGO.SVG"), "image/svg+xml");
  EXPECT_EQ(shell::asset_mime_type("/robots"), "application/octet-stream");
}
