// The window and shell services on a real page in real GTK windows: a private X server with a
// real window manager (openbox), real pointer input through XTest, and the shell's own command
// channel carrying the page's calls.
#include "support.hpp"  // first: the X11 headers' macros would break httplib's

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "manifest/manifest.hpp"
#include "shell/application.hpp"
#include "shell/service_registry.hpp"
#include "shell/services/services.hpp"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace svc_test;
namespace shell = vellora_launcher::shell;
namespace manifest = vellora_launcher::manifest;

namespace {

pid_t start(const std::vector<std::string>& argv, int keep_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (int fd = 3; fd < 1024; fd++)
      if (fd != keep_fd) close(fd);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Records the calls a service gets, then hands them on.
struct CallLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, json>> calls;

  void wrap(const std::string& service) {
    auto inner = shell::find_service(service);
    ASSERT_TRUE(inner) << service;
    shell::register_service(service, [this, inner](shell::InvokeContext& ctx, std::string_view command,
                                                   const json& args, shell::Reply reply) {
      {
        std::lock_guard lock(mu);
        calls.emplace_back(std::string(command), args);
      }
      cv.notify_all();
      inner(ctx, command, args, std::move(reply));
    });
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls.size() >= n; });
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& c : calls) out.push_back(c.first);
    return out;
  }
};

constexpr const char* kPage = R"HTML(<!doctype html><html><body style="margin:0;background:#fff">
<div id="bar" data-vellora-drag-region style="position:fixed;left:0;top:0;width:100%;height:60px;background:#124">
  <button id="btn" style="position:absolute;left:10px;top:10px;width:80px;height:40px">b</button>
</div>
<div style="position:absolute;top:100px;left:20px">
  <a id="js" target="_blank" href="javascript:window.__jsran=1">js</a>
  <a id="ftp" target="_blank" href="ftp://example.com/file">ftp</a>
  <a id="ext" target="_blank" href="https://example.com/page?x=1">ext</a>
  <a id="mail" target="_blank" href="mailto:someone@example.com">mail</a>
  <a id="self" href="https://example.com/away">away</a>
</div>
<form target="_blank" action="https://example.com/form" method="get" style="position:absolute;top:200px;left:20px">
  <input type="hidden" name="q" value="1"><button id="submit" style="width:120px;height:40px">go</button>
</form>
<script>
  window.__presses = [];
  window.__at = null;
  document.addEventListener('mousemove', function (e) { __at = [e.clientX, e.clientY]; });
  document.addEventListener('mousedown', function (e) { __presses.push(e.target.id || e.target.tagName); });
</script>
</body></html>)HTML";

// One X server, window manager and application for the whole process: GTK opens its display
// once per process.
struct Shared {
  TempDir dir;
  pid_t xvfb = -1, wm = -1;
  fs::path opened;
  shell::Builder builder;
  CallLog window_calls, shell_calls;
  std::promise<void> ready;
  std::thread loop;
  std::unique_ptr<shell::Application> owned;
  shell::Application* app = nullptr;
  std::mutex mu;
  std::vector<std::string> destroyed;
  int exit_code = -1;
};
Shared* g = nullptr;

class XEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new Shared;
    // A display of our own, so no other test's windows or window manager meet ours.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    g->xvfb = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                    fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("XDG_DATA_HOME", (g->dir.path / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g->dir.path / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g->dir.path / "config").c_str(), 1);

    g->wm = start({"openbox", "--sm-disable"});
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    Atom wm_s0 = XInternAtom(d, "WM_S0", False);
    for (int i = 0; i < 3000 && XGetSelectionOwner(d, wm_s0) == None; i++) usleep(10000);
    ASSERT_NE(XGetSelectionOwner(d, wm_s0), static_cast<::Window>(None)) << "openbox did not start";
    XCloseDisplay(d);

    g->opened = g->dir.path / "opened.txt";
    auto opener = g->dir.path / "opener.sh";
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + g->opened.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);

    shell::PlatformServiceOptions options;
    options.opener = opener.string();
    shell::register_platform_services(g->builder, options);
    g->window_calls.wrap("window");
    g->shell_calls.wrap("shell");
    g->builder.setup([](shell::Application& a) -> vellora::Result<void> {
      g->app = &a;
      g->ready.set_value();
      return vellora::Ok();
    });
    g->loop = std::thread([] {
      auto built = g->builder.build(manifest::build_app_manifest());
      if (!built) {
        ADD_FAILURE() << built.error();
        g->ready.set_value();
        return;
      }
      g->owned = std::move(built.value());
      g->exit_code = g->owned->run([](shell::Application&, const shell::RunEvent& ev) {
        if (ev.kind == shell::RunEventKind::WindowDestroyed) {
          std::lock_guard lock(g->mu);
          g->destroyed.push_back(ev.label);
        }
      });
    });
    g->ready.get_future().wait();
    ASSERT_TRUE(g->app);
  }

  void TearDown() override {
    if (g->app) g->app->exit(0);
    if (g->loop.joinable()) g->loop.join();
    // The application is left alive, as the launcher leaves it when its process ends: a worker
    // still answering a page's emit holds it until the very end.
    stop(g->wm);
    stop(g->xvfb);
  }
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

class svc_Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g && g->app);
    app = g->app;
    for (auto* log : {&g->window_calls, &g->shell_calls}) {
      std::lock_guard lock(log->mu);
      log->calls.clear();
    }
    opened = g->opened;
    fs::remove(opened);
    bool exists = on_main([&] {
      auto* w = app->get_window("main");
      if (!w) return false;
      view = WEBKIT_WEB_VIEW(w->native_web_view());
      gtk_window = GTK_WINDOW(w->native_window());
      gtk_window_unmaximize(gtk_window);
      gtk_window_deiconify(gtk_window);
      w->show();
      return true;
    });
    ASSERT_TRUE(exists) << "the main window is gone";
    // The window's own page may still be loading when ours is asked for; ask again until ours is
    // the one shown.
    bool shown = false;
    for (int attempt = 0; attempt < 10 && !shown; attempt++) {
      on_main([&] { webkit_web_view_load_html(view, kPage, "vellora://localhost/svc-test.html"); });
      for (int i = 0; i < 300 && !shown; i++) {
        shown = js("return document.getElementById('bar') !== null && !!window.__VELLORA_INTERNALS__ && "
                   "document.readyState === 'complete';") == json(true);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_TRUE(shown) << "the test page never showed";
    ASSERT_TRUE(wait_until([&] {
      return on_main([&] {
        auto state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(gtk_window)));
        return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)) && !gtk_window_is_maximized(gtk_window) &&
               !(state & GDK_WINDOW_STATE_ICONIFIED);
      });
    }));
  }

  template <class F>
  auto on_main(F f) -> decltype(f()) {
    using R = decltype(f());
    std::promise<R> p;
    shell::Application::run_on_main([&] {
      if constexpr (std::is_void_v<R>) {
        f();
        p.set_value();
      } else {
        p.set_value(f());
      }
    });
    return p.get_future().get();
  }

  // Polls `pred` until it holds; a guard against a hang, not a timing.
  template <class F>
  bool wait_until(F pred) {
    for (int i = 0; i < 3000; i++) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Runs an async function body in the page and answers its JSON result.
  json js(const std::string& body) {
    auto p = std::make_shared<std::promise<json>>();
    auto f = p->get_future();
    shell::Application::run_on_main([this, body, p] {
      webkit_web_view_call_async_javascript_function(
          view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<json>>> pp(static_cast<std::shared_ptr<std::promise<json>>*>(data));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
              (*pp)->set_value(json{{"__error", err ? err->message : "?"}});
              if (err) g_error_free(err);
              return;
            }
            char* text = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
            (*pp)->set_value(text ? json::parse(text, nullptr, false) : json(nullptr));
            g_free(text);
            g_object_unref(v);
          },
          new std::shared_ptr<std::promise<json>>(p));
    });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return json{{"__error", "no answer"}};
    return f.get();
  }

  // The page's own call of a platform command through the shell; {"error": text} on a rejection.
  json invoke(const std::string& cmd, const json& args) {
    return js("try { return {ok: await window.__VELLORA_INTERNALS__.invoke(" + json(cmd).dump() + ", " + args.dump() +
              ")}; } catch (e) { return {error: String(e)}; }");
  }

  // Real pointer input at a point of the web view.
  void pointer(int x, int y, std::optional<bool> press = std::nullopt) {
    on_main([&] {
      int ox = 0, oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &ox, &oy);
      Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
      XTestFakeMotionEvent(d, -1, ox + x, oy + y, CurrentTime);
      if (press) XTestFakeButtonEvent(d, 1, *press ? True : False, CurrentTime);
      XFlush(d);
    });
  }

  // Moves the pointer to a point of the page and waits until the page itself has seen it there,
  // so a press that follows lands where the test means it to.
  void hover(int x, int y) {
    ASSERT_TRUE(wait_until([&] {
      pointer(x, y);
      return js("return window.__at;") == json::array({x, y});
    })) << "the page never saw the pointer at " << x << "," << y;
  }

  // Lets go of the button whatever the test's outcome, so no drag outlives its test.
  struct Release {
    svc_Windows* t;
    ~Release() { t->pointer(0, 0, false); }
  };

  shell::Application* app = nullptr;
  WebKitWebView* view = nullptr;
  GtkWindow* gtk_window = nullptr;
  fs::path opened;
};

TEST_F(svc_Windows, MaximizeAndMinimizeChangeTheRealWindow) {
  EXPECT_EQ(invoke("plugin:app|version", json::object()), (json{{"ok", "2.1.10"}}));
  auto listen = js(
      "window.__resizes = []; var id = window.__VELLORA_INTERNALS__.transformCallback(function (e) {"
      " window.__resizes.push(e.payload); });"
      "return await window.__VELLORA_INTERNALS__.invoke('plugin:event|listen',"
      " {event: 'vellora://resize', target: {kind: 'Any'}, handler: id});");
  ASSERT_TRUE(listen.is_number()) << listen.dump();

  EXPECT_EQ(invoke("plugin:window|is_maximized", {{"label", "main"}}), (json{{"ok", false}}));
  EXPECT_EQ(invoke("plugin:window|toggle_maximize", {{"label", "main"}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return on_main([&] { return gtk_window_is_maximized(gtk_window); }); }));
  EXPECT_EQ(invoke("plugin:window|is_maximized", {{"label", "main"}}), (json{{"ok", true}}));

  // The page hears the maximised size.
  auto size = on_main([&] {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window, &w, &h);
    int s = gtk_widget_get_scale_factor(GTK_WIDGET(gtk_window));
    return json{{"width", w * s}, {"height", h * s}};
  });
  EXPECT_TRUE(wait_until([&] {
    auto all = js("return window.__resizes;");
    return all.is_array() && !all.empty() && all.back() == size;
  })) << js("return window.__resizes;").dump() << " vs " << size.dump();

  EXPECT_EQ(invoke("plugin:window|internal_toggle_maximize", {{"label", "main"}}), (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return on_main([&] { return !gtk_window_is_maximized(gtk_window); }); }));

  EXPECT_EQ(invoke("plugin:window|minimize", {{"label", "main"}}), (json{{"ok", nullptr}}));
  EXPECT_TRUE(wait_until([&] {
    return on_main([&] {
      return (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(gtk_window))) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
  }));

  // Commands the pages never use answer plainly; a window that does not exist is an error.
  EXPECT_EQ(invoke("plugin:window|set_title", {{"label", "main"}, {"value", "x"}}),
            (json{{"error", "plugin:window|set_title is not supported on this platform"}}));
  EXPECT_EQ(invoke("plugin:window|minimize", {{"label", "nowhere"}}), (json{{"error", "window not found"}}));

}

TEST_F(svc_Windows, APressOnADragRegionStartsDragging) {
  // First a press on the button inside the bar (not a drag region itself), then one on the bar.
  Release release{this};
  hover(40, 30);
  pointer(40, 30, true);
  pointer(40, 30, false);
  hover(400, 30);
  pointer(400, 30, true);
  ASSERT_TRUE(g->window_calls.wait_for(1));
  pointer(400, 30, false);
  EXPECT_EQ(g->window_calls.commands(), std::vector<std::string>{"start_dragging"});
  EXPECT_EQ(g->window_calls.calls[0].second, (json{{"label", "main"}}));
  EXPECT_EQ(js("return window.__presses;"), (json{"btn", "bar"}));
}

TEST_F(svc_Windows, EdgesOfTheUndecoratedMainWindowResizeIt) {
  auto before = on_main([&] {
    int w = 0, h = 0;
    gtk_window_get_size(gtk_window, &w, &h);
    return w;
  });
  Release release{this};
  hover(before - 20, 300);
  pointer(before - 2, 300, true);
  int step = 0;
  ASSERT_TRUE(wait_until([&] {
    // Keep the pointer moving: the window manager resizes on motion once it has taken the drag.
    pointer(before + 90 + (step++ % 2) * 8, 300);
    return on_main([&] {
      int w = 0, h = 0;
      gtk_window_get_size(gtk_window, &w, &h);
      return w > before;
    });
  }));
  pointer(before + 98, 300, false);
  // The border press never reached the page.
  EXPECT_EQ(js("return window.__presses;"), json::array());
}

TEST_F(svc_Windows, BlankTargetLinksOpenOnlyWebMailAndPhoneAddresses) {
  js("document.getElementById('js').click(); document.getElementById('ftp').click();"
     "document.getElementById('ext').click(); document.getElementById('mail').click(); return null;");
  ASSERT_TRUE(g->shell_calls.wait_for(2));
  ASSERT_TRUE(wait_until([&] { return read_file(opened).find("mailto:") != std::string::npos; }));
  // One more round trip through the page, then nothing else has arrived.
  js("return null;");
  {
    std::lock_guard lock(g->shell_calls.mu);
    ASSERT_EQ(g->shell_calls.calls.size(), 2u);
    EXPECT_EQ(g->shell_calls.calls[0].second, (json{{"path", "https://example.com/page?x=1"}}));
    EXPECT_EQ(g->shell_calls.calls[1].second, (json{{"path", "mailto:someone@example.com"}}));
  }
  EXPECT_EQ(read_file(opened), "https://example.com/page?x=1\nmailto:someone@example.com\n");
  EXPECT_EQ(js("return window.__jsran === undefined;"), json(true));

  // The native side checks the scheme again, whatever the page sends.
  EXPECT_EQ(invoke("plugin:shell|open", {{"path", "javascript:alert(1)"}}),
            (json{{"error", "Not allowed to open javascript:alert(1): only http, https, mailto and tel addresses "
                            "are opened"}}));
}

TEST_F(svc_Windows, TheWindowNeverLeavesOurSchemeAndNewWindowsOpenOutside) {
  js("document.getElementById('self').click(); return null;");
  js("window.location.href = 'https://example.com/elsewhere'; return null;");
  // A form aimed at a new window, sent by a real click: the system opens its address instead.
  Release release{this};
  hover(80, 220);
  pointer(80, 220, true);
  pointer(80, 220, false);
  ASSERT_TRUE(wait_until([&] { return read_file(opened) == "https://example.com/form?q=1\n"; })) << read_file(opened);
  // The page asked for both navigations before that click; neither happened.
  EXPECT_EQ(on_main([&] { return std::string(webkit_web_view_get_uri(view)); }), "vellora://localhost/svc-test.html");
  EXPECT_EQ(js("return document.getElementById('bar') !== null;"), json(true));
  {
    std::lock_guard lock(g->shell_calls.mu);
    EXPECT_TRUE(g->shell_calls.calls.empty());
  }
  // Our own scheme still loads.
  on_main([&] { webkit_web_view_load_html(view, "<p id=again>again</p>", "vellora://localhost/again.html"); });
  ASSERT_TRUE(wait_until([&] { return js("return document.getElementById('again') !== null;") == json(true); }));
}

// Last: it takes the main window away.
TEST_F(svc_Windows, CloseDestroysAClosableWindowOnly) {
  EXPECT_EQ(invoke("plugin:window|close", {{"label", "migration_window"}}), (json{{"ok", nullptr}}));
  invoke("plugin:window|close", {{"label", "main"}});  // the page may go before it can answer
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(g->mu);
    return !g->destroyed.empty();
  }));
  // A round trip through the loop: the migration window's close has been handled by now.
  EXPECT_TRUE(on_main([&] { return app->get_window("migration_window") != nullptr && !app->get_window("main"); }));
  {
    std::lock_guard lock(g->mu);
    EXPECT_EQ(g->destroyed, std::vector<std::string>{"main"});
  }

  // process exit ends the loop with the page's code, without a reply.
  auto process = shell::find_service("process");
  ASSERT_TRUE(process);
  shell::InvokeContext ctx;
  ctx.app = app;
  ctx.window_label = "splash_window";
  bool replied = false;
  process(ctx, "exit", {{"code", 7}}, [&](vellora::Result<json>) { replied = true; });
  g->loop.join();
  EXPECT_EQ(g->exit_code, 7);
  EXPECT_FALSE(replied);
}

}  // namespace
