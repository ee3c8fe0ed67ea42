// The real start-up (run_with) with one more set-up hook for the test at hand:
//   host_app_probe single   prints "UP" once set up, then "SINGLE <payload>" for the first
//                           single-instance event, and ends the run.
//   host_app_probe page     once the first window's page is in its web process, loads a page of
//                           the shell's own base into the main window, runs a script there that calls
//                           commands through the injected internals,
//                           prints "RESULT <window> <json>" and ends the run.
//   host_app_probe data-folder  the same with a script that calls each command that would change
//                           the data root.
//   host_app_probe migration-route  sends splash-finished once the loop runs, as the splash page
//                           does, prints "PROGRESS <payload>" for each migration-progress and, at
//                           main-start, "MAIN-START migration window <shown|hidden>", and ends the
//                           run.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "host/run.hpp"
#include "shell/quit_signals_at_load.hpp"

using namespace vellora_launcher;

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

constexpr const char* kMainScript = R"JS(
const I = window.__VELLORA_INTERNALS__;
const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: e }));
const out = { label: I.metadata.currentWindow.label };
out.greet = await settle(I.invoke('greet', { name: 'from the page' }));
out.gitversion = await settle(I.invoke('gitversion'));
out.unknown = await settle(I.invoke('no_such_command', {}));
out.bad = await settle(I.invoke('greet', {}));
out.refused = await settle(I.invoke('plugin:window|show', {}));
out.nulName = await settle(I.invoke('greet\u0000 trailing junk', { name: 'after a NUL' }));
out.nulPlugin = await settle(I.invoke('plugin:app|version\u0000x', {}));
out.loneName = await settle(I.invoke('greet\ud800', { name: 'after a lone surrogate' }));
out.lone = await settle(I.invoke('greet', { name: 'lone \ud800 surrogate, pair \ud83d\ude00, reversed \udc00\ud800, kept \\ud800' }));
out.event = await new Promise((resolve) => {
  const h = I.transformCallback((e) => resolve(e), true);
  I.invoke('plugin:event|listen', { event: 'probe-event', target: { kind: 'Any' }, handler: h })
    .then(() => I.invoke('plugin:event|emit', { event: 'probe-event', payload: { n: 1 } }))
    .catch((e) => resolve({ failed: e }));
});
out.badEvent = await settle(I.invoke('plugin:event|emit', { event: 'no spaces', payload: null }));
return out;
)JS";

constexpr const char* kDataFolderScript = R"JS(
const I = window.__VELLORA_INTERNALS__;
const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: e }));
const out = {};
out.read = await settle(I.invoke('read_config'));
out.writeDefault = await settle(I.invoke('write_default_config'));
out.credentials = await settle(
  I.invoke('update_config_credentials', { accessToken: 'a', idToken: 'i', expiryTime: 1, authtimeout: 2 }));
out.install = await settle(
  I.invoke('install_app', { url: 'http://127.0.0.1:9/Kestril.zip', appName: 'Kestril', newVersion: '2.0.0' }));
out.uninstall = await settle(I.invoke('uninstall_app', { appName: 'Kestril' }));
out.migrate = await settle(I.invoke('migrate_brackwold_vellora'));
return out;
)JS";

struct PageRun {
  shell::Application* app;
  std::string label, base, script;
  PageRun* next = nullptr;
  bool started = false;
  bool replaced = false;
};

constexpr const char* kProbeHtml = "<!doctype html><title>probe</title><p>probe</p>";

void start(PageRun* run);

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<PageRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    say("RESULT " + run->label + " {\"scriptError\":\"" + std::string(error->message) + "\"}");
    g_error_free(error);
  } else {
    char* json = jsc_value_to_json(value, 0);
    say("RESULT " + run->label + " " + (json ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  if (run->next) start(run->next);
  else run->app->exit(0);
}

void start(PageRun* run) {
  auto* view = WEBKIT_WEB_VIEW(run->app->get_window(run->label)->native_web_view());
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
                     auto* r = static_cast<PageRun*>(data);
                     const char* uri = webkit_web_view_get_uri(v);
                     if (ev != WEBKIT_LOAD_FINISHED || r->started || !uri || r->base != uri) return;
                     r->started = true;
                     webkit_web_view_call_async_javascript_function(v, r->script.c_str(), -1, nullptr, nullptr,
                                                                    nullptr, nullptr, script_done, r);
                   }),
                   run);
  // The window's own page may still be on its way: let it arrive first, then replace it, so that
  // nothing of it is left to answer in our document's place.
  if (webkit_web_view_is_loading(view)) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
                       auto* r = static_cast<PageRun*>(data);
                       if (ev != WEBKIT_LOAD_FINISHED || r->replaced) return;
                       r->replaced = true;
                       webkit_web_view_load_html(v, kProbeHtml, r->base.c_str());
                     }),
                     run);
    return;
  }
  run->replaced = true;
  webkit_web_view_load_html(view, kProbeHtml, run->base.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  run_with([mode](shell::Builder& b) {
    if (mode == "single") {
      b.setup([](shell::Application& app) -> vellora::Result<void> {
        app.listen("main", "single-instance", [&app](const shell::Event& e) {
          say("SINGLE " + e.payload.dump());
          app.exit(0);
        });
        say("UP");
        return vellora::Ok();
      });
    } else if (mode == "migration-route") {
      b.setup([](shell::Application& app) -> vellora::Result<void> {
        app.listen("migration_window", "migration-progress",
                   [](const shell::Event& e) { say("PROGRESS " + e.payload.dump()); });
        app.listen("main", "main-start", [&app](const shell::Event&) {
          // Told on the loop, after the window operations queued before it.
          shell::Application::run_on_main([&app] {
            const bool shown = app.get_window("migration_window")->is_visible();
            say(std::string("MAIN-START migration window ") + (shown ? "shown" : "hidden"));
            app.exit(0);
          });
        });
        g_idle_add(+[](gpointer data) -> gboolean {
                     (void)static_cast<shell::Application*>(data)->emit("splash-finished", nullptr);
                     return G_SOURCE_REMOVE;
                   },
                   &app);
        return vellora::Ok();
      });
    } else if (mode == "page" || mode == "data-folder") {
      // Pages of our own base count as local; until the embedded pages register theirs, use one.
      b.on_web_context([](shell::Application& app, void*) {
        if (app.page_base().empty()) app.set_page_base("vellora-probe://localhost/");
      });
      b.setup([mode](shell::Application& app) -> vellora::Result<void> {
        app.listen("main", "probe-event", [](const shell::Event& e) { say("NATIVE probe-event " + e.payload.dump()); });
        auto* local = new PageRun{&app, "main", app.page_base() + "probe.html",
                                  mode == "page" ? kMainScript : kDataFolderScript};
        // The other windows share the first window's web process, which the shell lets the first
        // page start alone. A load into one of them issued while that process is still starting
        // can be dropped by WebKitGTK (2.50): the load starts, the view's URI goes empty, and no
        // further load event, failure included, ever comes. So the probe waits until the first
        // page is in its process (committed), and still loads before the shell's own page for
        // the main window would (once the first page has finished).
        auto* first = WEBKIT_WEB_VIEW(app.windows().front()->native_web_view());
        g_signal_connect(first, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
                           if (ev != WEBKIT_LOAD_COMMITTED) return;
                           g_signal_handlers_disconnect_by_data(v, data);
                           start(static_cast<PageRun*>(data));
                         }),
                         local);
        return vellora::Ok();
      });
    }
  });
}
