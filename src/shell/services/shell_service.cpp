/*
 * Sends addresses out of the launcher and keeps its windows on their own pages. A page's request
 * arrives either as the "open" command, which the injected link script also uses, or as a
 * new-window decision from WebKit; both end in open_external, so the same scheme check applies to
 * both. Other navigations are judged by comparing schemes with the application's page base.
 */
#include "shell/services/shell_service.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "logging/log_output.hpp"
#include "manifest/url.hpp"
#include "shell/application.hpp"
#include "shell/services/common.hpp"
#include "shell/services/spawn_detached.hpp"

namespace vellora_launcher::shell::services {

namespace {

using json = nlohmann::ordered_json;

// The flag keeps a second injection from adding another click listener, which would open each link
// twice. a.href is the resolved address, so a relative link carries the page's scheme and normally
// fails the test, leaving it to the navigation policy.
constexpr std::string_view kLinkScript = R"JS((function () {
  if (window.__VELLORA_LINKS__) return;
  window.__VELLORA_LINKS__ = true;
  var allowed = /^(https?:\/\/|mailto:|tel:)/i;
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || a.target !== '_blank') return;
    var href = a.href;
    if (typeof href !== 'string' || !allowed.test(href)) return;
    e.preventDefault();
    var i = window.__VELLORA_INTERNALS__;
    var p = i && i.invoke ? i.invoke('plugin:shell|open', { path: href })
      : window.webkit.messageHandlers.vellora.postMessage({ cmd: 'plugin:shell|open', args: { path: href } });
    if (p && p.catch) p.catch(function (err) { console.error('[shell] open failed:', err); });
  });
})();
)JS";

struct LinkState {
  Application* app;
  std::string opener;
};

std::string scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  std::string s(colon == std::string_view::npos ? std::string_view() : uri.substr(0, colon));
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* st = static_cast<LinkState*>(data);
  // Response decisions carry no navigation action, so the cast below would not be valid for them.
  // FALSE leaves a decision to WebKit's default handling; TRUE says it was settled here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No second web view: the address goes to the system, if it may leave at all.
    webkit_policy_decision_ignore(decision);
    if (auto r = open_external(uri, st->opener); !r)
      logging::warn(kTarget, "A new-window request was not opened: " + r.error());
    return TRUE;
  }
  const std::string own = scheme_of(st->app->page_base());
  const std::string scheme = scheme_of(uri);
  // The empty check matters: without it, a page base lacking a scheme would match every address
  // that lacks one too.
  if ((!own.empty() && scheme == own) || uri == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  logging::warn(kTarget, "Refused a navigation away from the launcher's pages to " + uri);
  return TRUE;
}

}  // namespace

// An address that cannot be parsed gets the same refusal as one with a scheme outside the list.
vellora::Result<void> check_open_scheme(std::string_view address) {
  auto parsed = manifest::parse_url(address);
  if (parsed) {
    const auto& s = parsed->scheme;
    if (s == "http" || s == "https" || s == "mailto" || s == "tel") return vellora::Ok();
  }
  return vellora::Err("Not allowed to open " + std::string(address) +
                      ": only http, https, mailto and tel addresses are opened");
}

vellora::Result<void> open_external(const std::string& address, const std::string& opener) {
  if (auto ok = check_open_scheme(address); !ok) return ok;
  // The address is a single argument with no shell in between, so spaces or "&" need no quoting.
  // Success means the opener was started, not that it managed to open the address.
  return spawn_detached({opener, address});
}

std::string link_script() { return std::string(kLinkScript); }

ServiceHandler make_shell_service(std::string opener) {
  return [opener](InvokeContext&, std::string_view command, const json& args, Reply reply) {
    if (command != "open") return reply(vellora::Err(not_supported("shell", command)));
    auto path = arg_string(args, "path");
    if (!path) return reply(vellora::Err(invalid_arg("open", "path")));
    auto r = open_external(*path, opener);
    if (!r) return reply(vellora::Err(r.error()));
    reply(json(nullptr));
  };
}

void attach_link_behaviour(Application& app, Window& window, std::string opener) {
  auto* view = WEBKIT_WEB_VIEW(window.native_web_view());
  auto* ucm = webkit_web_view_get_user_content_manager(view);
  auto script = link_script();
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  // The content manager holds its own reference, so ours is dropped here.
  webkit_user_script_unref(us);
  // The closure owns the LinkState and deletes it when the handler goes away with the view. The
  // Application is held as a plain pointer and must outlive the view.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new LinkState{&app, std::move(opener)},
                        +[](gpointer p, GClosure*) { delete static_cast<LinkState*>(p); }, GConnectFlags(0));
}

}  // namespace vellora_launcher::shell::services
