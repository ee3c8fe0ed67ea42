// The baseline of the start-up, round-trip and memory benchmarks: the least a WebKitGTK program
// does to show pages from a custom scheme and talk to them, with nothing of the launcher in it.
//
//   vellora-minimal-webkit startup [<page>]   one window; prints "painted <unix seconds>" when the
//                                             page's first frame is due (or, with an HTML file
//                                             that posts "painted" itself, when it says so), then
//                                             ends. The page's folder is served as the site root.
//   vellora-minimal-webkit roundtrip <n>      one window; n script-message-with-reply echoes and n
//                                             deliveries of a native call back into a page
//                                             listener; prints "roundtrip <ms> event <ms>"
//                                             (medians of batch means), then ends
//   vellora-minimal-webkit windows <n> [separate] [<page>]
//                                             n shown windows, related views sharing one web
//                                             process (or one web process each with "separate"),
//                                             each showing the bare page or <page>; prints "ready"
//                                             when every page has drawn its first frame (or said
//                                             that it did), then runs until it is ended
//   vellora-minimal-webkit launcher [<page>]  the launcher's three windows as they are once its main
//                                             window is shown, drawn as the launcher draws them
//                                             (no GPU compositing, one web process): a splash of
//                                             450x300 shown until its page has drawn and the
//                                             other two pages have loaded, then hidden; a
//                                             migration window of 450x300 made and loaded but
//                                             never shown; a main window of 800x600 shown then.
//                                             Prints "ready" when the main window has drawn its
//                                             first frame on screen, then runs until it is ended
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The same measuring loop as bench/page/launcher.mjs runs in the launcher's page: calls in
// batches, the median of the batches' mean times (performance.now() is too coarse for one call).
constexpr const char* kMeasure = R"JS(
window.vlBenchMeasure = async function (n, call) {
  const batch = Math.max(1, Math.min(50, Math.floor(n / 10))), means = [];
  for (let done = 0; done < n; done += batch) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) await call();
    means.push((performance.now() - t0) / batch);
  }
  means.sort((a, b) => a - b);
  return means[Math.floor(means.length / 2)];
};
)JS";

std::string g_mode;
// A built page to show instead of the bare one: the folder served as the site root, and the page.
std::filesystem::path g_site;
std::string g_page = "index.html";
int g_count = 0;
int g_painted = 0;
int g_windows = 1;

// The launcher's windows, in the order it makes them, as its manifest sets them: all without
// decorations, the splash and the migration window of a fixed size (the splash above the others),
// the main window resizable down to its first size. The migration and main views are black
// behind their pages.
struct LauncherWindow {
  int width, height;
  bool resizable, above, black;
};
constexpr LauncherWindow kLauncherWindows[] = {
    {450, 300, false, true, false},  // splash
    {450, 300, false, true, true},   // migration
    {800, 600, true, false, true},   // main
};
constexpr int kSplash = 0, kMain = 2;
GtkWidget* g_launcher_win[3] = {};
GtkWidget* g_launcher_view[3] = {};
bool g_splash_painted = false;
int g_loaded = 0;
bool g_main_shown = false;

double unix_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string page_html() {
  std::string body = "<!doctype html><html><head><meta charset=utf-8><title>minimal</title></head>"
                     "<body><p>One line of text.</p><script>" + std::string(kMeasure);
  if (g_mode == "startup" || g_mode == "windows" || g_mode == "launcher") {
    body += "requestAnimationFrame(() => window.webkit.messageHandlers.bench.postMessage('painted'));";
  } else if (g_mode == "roundtrip") {
    body += "window.addEventListener('load', async () => {"
            "  const h = window.webkit.messageHandlers.bench, n = " + std::to_string(g_count) + ";"
            "  const rt = await vlBenchMeasure(n, () => h.postMessage('echo'));"
            "  const ev = await vlBenchMeasure(n, () => new Promise((resolve) => {"
            "    window.vlBenchListener = resolve; h.postMessage('emit');"
            "  }));"
            "  h.postMessage('result roundtrip ' + rt + ' event ' + ev);"
            "});";
  }
  body += "</script></body></html>";
  return body;
}

const char* mime_type(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_site.empty()) {
    std::string html = page_html();
    finish(request, g_bytes_new(html.data(), html.size()), "text/html");
    return;
  }
  // A file of the site's folder, read whole as a packed page would be; nothing outside it.
  std::filesystem::path rel = std::filesystem::path(webkit_uri_scheme_request_get_path(request)).relative_path();
  gchar* data = nullptr;
  gsize size = 0;
  bool inside = !rel.empty();
  for (const auto& part : rel) inside = inside && part != "..";
  const std::filesystem::path file = g_site / rel;
  if (!inside || !g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s in %s", rel.c_str(), g_site.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  finish(request, g_bytes_new_take(data, size), mime_type(file));
}

// Once the splash has drawn and every page has loaded, the splash goes and the main window comes,
// as the launcher's splash flow ends; the main page then says when its first frame on screen is due.
void launcher_show_main() {
  if (g_main_shown || !g_splash_painted || g_loaded < 3) return;
  g_main_shown = true;
  gtk_widget_hide(g_launcher_win[kSplash]);
  gtk_widget_show_all(g_launcher_win[kMain]);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(g_launcher_view[kMain]),
                                      "requestAnimationFrame(() => window.webkit.messageHandlers.bench.postMessage('shown'))",
                                      -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_launcher_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_loaded++;
  launcher_show_main();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  char* text = jsc_value_to_string(value);
  std::string msg = text ? text : "";
  g_free(text);
  if (g_mode == "launcher") {
    // The hidden pages' own first frames say nothing: only the splash's and, once shown, the main one's.
    if (msg == "painted" && view == g_launcher_view[kSplash]) {
      g_splash_painted = true;
      launcher_show_main();
    } else if (msg == "shown") {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  } else if (msg == "painted" && g_mode == "windows") {
    if (++g_painted == g_windows) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  } else if (msg == "painted") {
    std::printf("painted %.6f\n", unix_now());
    std::fflush(stdout);
    gtk_main_quit();
  } else if (msg == "emit") {
    // The native side answers the post and calls the page's listener, as an emit does.
    webkit_script_message_reply_return_value(reply, value);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.vlBenchListener()", -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return TRUE;
  } else if (msg.rfind("result ", 0) == 0) {
    std::printf("%s\n", msg.c_str() + 7);
    std::fflush(stdout);
    gtk_main_quit();
  }
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

// A view with the bench message handler, in its own web process or in that of <related>; with
// <settings> when given, else WebKit's defaults.
GtkWidget* make_view(WebKitWebContext* ctx, WebKitWebView* related, WebKitSettings* settings) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const char* names[3] = {related ? "related-view" : "web-context", "user-content-manager", "settings"};
  GValue values[3] = {G_VALUE_INIT, G_VALUE_INIT, G_VALUE_INIT};
  g_value_init(&values[0], G_TYPE_OBJECT);
  g_value_set_object(&values[0], related ? G_OBJECT(related) : G_OBJECT(ctx));
  g_value_init(&values[1], G_TYPE_OBJECT);
  g_value_set_object(&values[1], ucm);
  g_value_init(&values[2], G_TYPE_OBJECT);
  g_value_set_object(&values[2], settings);
  GObject* view = g_object_new_with_properties(WEBKIT_TYPE_WEB_VIEW, settings ? 3 : 2, names, values);
  for (GValue& v : values) g_value_unset(&v);
  g_object_unref(ucm);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), view);
  return GTK_WIDGET(view);
}

// A top-level window of <width> x <height> holding <view>; the run ends when it is closed.
GtkWidget* make_window(GtkWidget* view, int width, int height) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return win;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s startup [<page>] | roundtrip <n> | windows <n> [separate] [<page>] | launcher [<page>]\n", argv[0]);
    return 2;
  }
  g_mode = argv[1];
  if (g_mode == "roundtrip") g_count = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (g_mode == "windows") g_windows = argc > 2 ? std::atoi(argv[2]) : 3;
  int next = g_mode == "startup" || g_mode == "launcher" ? 2 : 3;
  const bool separate = g_mode == "windows" && argc > next && std::strcmp(argv[next], "separate") == 0;
  if (separate) next++;
  if ((g_mode == "startup" || g_mode == "windows" || g_mode == "launcher") && argc > next) {
    std::error_code ec;
    const std::filesystem::path page = std::filesystem::canonical(argv[next], ec);
    if (ec || !std::filesystem::is_regular_file(page)) {
      std::fprintf(stderr, "%s: no page %s\n", argv[0], argv[next]);
      return 2;
    }
    g_site = page.parent_path();
    g_page = page.filename().string();
  }
  if ((g_mode == "roundtrip" && g_count < 1) || g_windows < 1) return 2;
  gtk_init(&argc, &argv);

  // A profile of its own, thrown away with the run.
  char data_dir[] = "/tmp/vl-minimal-XXXXXX";
  if (!mkdtemp(data_dir)) return 1;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", data_dir, nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(ctx, "bench", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

  if (g_mode == "launcher") {
    // One settings object for the three views, as the launcher's, which draw without GPU
    // compositing: the window's frame is drawn by this process, not shared with the web process.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    for (int i = 0; i < 3; i++) {
      const LauncherWindow& spec = kLauncherWindows[i];
      GtkWidget* view = make_view(ctx, i ? WEBKIT_WEB_VIEW(g_launcher_view[0]) : nullptr, settings);
      if (spec.black) {
        const GdkRGBA black{0, 0, 0, 1};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
      }
      g_signal_connect(view, "load-changed", G_CALLBACK(on_launcher_load), nullptr);
      GtkWidget* win = make_window(view, spec.width, spec.height);
      GdkGeometry geom{};
      geom.min_width = spec.width;
      geom.min_height = spec.height;
      gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geom, GDK_HINT_MIN_SIZE);
      if (!spec.resizable) gtk_widget_set_size_request(win, spec.width, spec.height);
      gtk_window_set_resizable(GTK_WINDOW(win), spec.resizable);
      gtk_window_set_keep_above(GTK_WINDOW(win), spec.above);
      gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
      gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
      g_launcher_win[i] = win;
      g_launcher_view[i] = view;
      if (i == kSplash) gtk_widget_show_all(win);
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("bench://page/" + g_page).c_str());
    }
    g_object_unref(settings);
  } else {
    WebKitWebView* first = nullptr;
    for (int i = 0; i < g_windows; i++) {
      GtkWidget* view = make_view(ctx, separate ? nullptr : first, nullptr);
      if (!first) first = WEBKIT_WEB_VIEW(view);
      gtk_widget_show_all(make_window(view, 450, 300));
      webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("bench://page/" + g_page).c_str());
    }
  }
  gtk_main();
  g_object_unref(ctx);
  g_object_unref(data);
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return 0;
}
