// The GTK 3 / WebKitGTK 4.1 backend of the application and its windows.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "logging/log_output.hpp"
#include "paths/paths.hpp"
#include "shell/application.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/command_channel.hpp"
#include "shell/gtk/test_ca_trust.hpp"
#include "shell/quit_signals.hpp"
#include "shell/single_instance.hpp"

namespace vellora_launcher::shell {

namespace {

constexpr std::string_view kTarget = "vellora_launcher::shell";
std::thread::id g_main_thread;

// Records of the platform libraries (GLib, GTK, WebKit) join our log at their own level; their
// origin travels in "log." fields, which no output writes.
void glib_log_handler(const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
  logging::Level level;
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) level = logging::Level::Error;
  else if (flags & G_LOG_LEVEL_WARNING) level = logging::Level::Warn;
  else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) level = logging::Level::Info;
  else return;
  logging::emit(level, domain ? domain : "glib", message ? message : "",
                {{"log.target", std::string(domain ? domain : "glib")}});
}

struct MainCall {
  std::function<void()> fn;
};

gboolean run_main_call(gpointer data) {
  std::unique_ptr<MainCall> call(static_cast<MainCall*>(data));
  call->fn();
  return G_SOURCE_REMOVE;
}

// The folder in which the web views keep their profile (local storage included), named after the
// identifier in the user's local data folder.
std::string web_data_dir(const std::string& identifier, bool cache) {
  const char* base_env = std::getenv(cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME");
  std::string base;
  if (base_env && *base_env) base = base_env;
  else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + (cache ? "/.cache" : "/.local/share");
  }
  return base + "/" + identifier;
}

#ifdef VELLORA_TEST_BUILD
// WebDriver sessions (test builds only) drive the windows that already exist.
GtkWidget* automation_view(WebKitAutomationSession*, gpointer user) {
  auto* app = static_cast<Application*>(user);
  Window* w = app->get_window("main");
  if (!w) {
    auto all = app->windows();
    if (all.empty()) return nullptr;
    w = all.front();
  }
  return GTK_WIDGET(w->native_web_view());
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Vellora");
  webkit_application_info_set_version(info, 2, 1, 10);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), user);
}

bool automation_enabled() {
  const char* v = std::getenv("VELLORA_AUTOMATION");
  return v && std::string_view(v) == "1";
}
#else
bool automation_enabled() { return false; }
#endif

}  // namespace

// The messages of later copies that the guard has answered "handed over": each of them is one
// the hook still reports, on the loop's thread, even when the exit comes first (they are then
// reported once the loop has ended). Once the exit has been asked for, the guard takes no more:
// a later copy then waits for this one's end and starts in full.
struct SecondStarts {
  std::mutex mu;
  bool ending = false;
  std::deque<single_instance::Message> queue;
  Application* app = nullptr;  // set once the application exists
  SecondInstanceHook hook;

  // The guard's thread: keeps the message if the copy got its answer.
  bool take(single_instance::Message m, const std::function<bool()>& answer) {
    std::lock_guard lock(mu);
    if (ending) return false;
    if (!answer()) return true;
    queue.push_back(std::move(m));
    return true;
  }

  // The loop's thread: reports every message kept so far, in order.
  void report() {
    while (true) {
      single_instance::Message m;
      {
        std::lock_guard lock(mu);
        if (!app || queue.empty()) return;
        m = std::move(queue.front());
        queue.pop_front();
      }
      hook(*app, std::move(m.args), std::move(m.cwd));
    }
  }

  void end() {
    std::lock_guard lock(mu);
    ending = true;
  }
};

// ---------------------------------------------------------------- Window

Window::Window(Application& app, manifest::WindowSpec spec) : app_(app), spec_(std::move(spec)) {}

Window::~Window() = default;

void Window::show() {
  if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
}

void Window::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::set_focus() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

bool Window::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

// ---------------------------------------------------------------- Builder

Builder& Builder::single_instance(SecondInstanceHook hook, std::string scope) {
  second_instance_ = std::move(hook);
  instance_scope_ = std::move(scope);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_.push_back(std::move(hook));
  return *this;
}

Builder& Builder::on_web_context(ContextHook hook) {
  context_hooks_.push_back(std::move(hook));
  return *this;
}

Builder& Builder::on_window_created(WindowHook hook) {
  window_hooks_.push_back(std::move(hook));
  return *this;
}

vellora::Result<std::unique_ptr<Application>> Builder::build(manifest::AppManifest manifest) {
  g_main_thread = std::this_thread::get_id();
  g_log_set_default_handler(glib_log_handler, nullptr);

  // The guard comes first: a second copy hands over and ends before it touches the display.
  std::shared_ptr<SecondStarts> second_starts;
  if (second_instance_) {
    second_starts = std::make_shared<SecondStarts>();
    second_starts->hook = second_instance_;
    auto name = single_instance::socket_name(manifest.identifier, instance_scope_);
    std::string error;
    auto outcome = single_instance::acquire(
        name, single_instance::own_message(),
        [second_starts](single_instance::Message m, const std::function<bool()>& answer) {
          if (!second_starts->take(std::move(m), answer)) return false;
          Application::run_on_main([second_starts] { second_starts->report(); });
          return true;
        },
        &error);
    // Handed over, or a copy of ours holds the guard and did not answer: either way this copy
    // never runs beside it.
    if (outcome == single_instance::Outcome::Forwarded || outcome == single_instance::Outcome::Unanswered) {
      if (outcome == single_instance::Outcome::Unanswered) {
        logging::warn(kTarget, "Another copy is running; this copy ends without starting: " + error);
        (void)logging::drain(std::chrono::seconds(5));
      }
      std::fflush(stdout);
      std::_Exit(0);
    }
    if (outcome == single_instance::Outcome::Unavailable)
      logging::warn(kTarget, "The single-instance guard is not available: " + error);
  }

  if (!gtk_init_check(nullptr, nullptr))
    return vellora::Err("Error { kind: Toolkit, message: \"cannot open the display\" }");
  std::unique_ptr<Application> app(new Application(std::move(manifest)));
  app->hooks_ = std::move(*this);
  if (second_starts) {
    std::lock_guard lock(second_starts->mu);
    second_starts->app = app.get();
  }
  app->second_starts_ = second_starts;

  const auto& id = app->manifest_.identifier;
  auto* data_manager = webkit_website_data_manager_new("base-data-directory", web_data_dir(id, false).c_str(),
                                                       "base-cache-directory", web_data_dir(id, true).c_str(),
                                                       nullptr);
  auto* ctx = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  app->web_context_ = ctx;
#ifdef VELLORA_TEST_BUILD
  if (automation_enabled()) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(automation_started), app.get());
  }
#endif
  trust_test_ca_for_page_endpoints(ctx);
  register_asset_scheme(*app, ctx);
  for (auto& hook : app->hooks_.context_hooks_) hook(*app, ctx);
  return app;
}

// ---------------------------------------------------------------- Application

Application::Application(manifest::AppManifest m) : manifest_(std::move(m)), channel_(make_channel_state()) {}

Application::~Application() = default;

bool Application::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void Application::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Always queued from other threads: g_main_context_invoke would run the work on the calling
  // thread whenever no loop holds the context (before the loop starts, after it ends), and the
  // work touches GTK and the windows.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_main_call, new MainCall{std::move(fn)}, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

Window* Application::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> Application::windows() {
  std::vector<Window*> out;
  for (auto& l : order_)
    if (auto* w = get_window(l)) out.push_back(w);
  return out;
}

bool Application::has_window(std::string_view label) {
  std::lock_guard lock(labels_mu_);
  return live_labels_.find(label) != live_labels_.end();
}

std::shared_ptr<void> Application::state(std::type_index type) {
  auto it = hooks_.state_.find(type);
  return it == hooks_.state_.end() ? nullptr : it->second;
}

vellora::Result<void> Application::on_window(std::string_view label, std::function<void(Window&)> op) {
  auto work = [this, label = std::string(label), op = std::move(op)]() -> vellora::Result<void> {
    Window* w = get_window(label);
    if (!w || !w->native_window()) return vellora::Err("window '" + label + "' not found");
    op(*w);
    return vellora::Ok();
  };
  if (on_main_thread()) return work();
  // Nobody would take the work: answer at once rather than wait for ever.
  if (!loop_running_) return vellora::Err("the event loop is not running");
  auto done = std::make_shared<std::promise<vellora::Result<void>>>();
  auto result = done->get_future();
  run_on_main([done, work = std::move(work)] { done->set_value(work()); });
  return result.get();
}

vellora::Result<void> Application::show_window(std::string_view label) {
  return on_window(label, [](Window& w) { w.show(); });
}

vellora::Result<void> Application::hide_window(std::string_view label) {
  return on_window(label, [](Window& w) { w.hide(); });
}

vellora::Result<void> Application::focus_window(std::string_view label) {
  return on_window(label, [](Window& w) { w.set_focus(); });
}

void Application::deliver(const RunEvent& ev) {
  if (on_run_event_) on_run_event_(*this, ev);
}

void Application::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Keep the record until the callback has seen the event, then forget the window.
  auto keep = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard lock(labels_mu_);
    live_labels_.erase(label);
  }
  reset_page_state(*channel_, label);
  keep->window_ = nullptr;
  keep->web_view_ = nullptr;
  deliver({RunEventKind::WindowDestroyed, label});
}

namespace {
struct WindowRef {
  Application* app;
  std::string label;
  bool closable;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // A window that is not closable ignores the system's close command.
  return ref->closable ? FALSE : TRUE;
}

// The first window's page (the splash) loads alone: the three pages share one web process, and
// the user looks at the splash while the other two are only needed once it is done. The others
// start loading when it has finished loading, or failed to.
constexpr const char* kFirstPageDone = "vellora-first-page-done";

struct DeferredLoad {
  GtkWidget* view;  // cleared by GObject if the view goes first
  std::string uri;
  gulong handler = 0;
};

void load_after_first_page(GtkWidget* first, GtkWidget* view, const std::string& uri) {
  auto* d = new DeferredLoad{view, uri, 0};
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&d->view));
  d->handler = g_signal_connect_data(
      first, "load-changed",
      G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        auto* d = static_cast<DeferredLoad*>(data);
        if (event != WEBKIT_LOAD_FINISHED || !d->handler) return;
        // A view that was given a page meanwhile keeps it: the deferred load only fills a view
        // that nothing else has loaded into.
        if (d->view && !webkit_web_view_get_uri(WEBKIT_WEB_VIEW(d->view)))
          webkit_web_view_load_uri(WEBKIT_WEB_VIEW(d->view), d->uri.c_str());
        gulong h = d->handler;
        d->handler = 0;
        g_signal_handler_disconnect(v, h);  // frees d
      }),
      d,
      +[](gpointer data, GClosure*) {
        auto* d = static_cast<DeferredLoad*>(data);
        if (d->view) g_object_remove_weak_pointer(G_OBJECT(d->view), reinterpret_cast<gpointer*>(&d->view));
        delete d;
      },
      GConnectFlags(0));
}

// The web process of a window's page is gone (all three pages share one). A page cannot simply be
// loaded again: each page waits for its start event, which the host sends once per run, so a
// reloaded page would stay blank, and the windows would stay on screen with nothing in them. The
// run ends instead, with the reason in the log and a non-zero exit code; the next start begins
// afresh (a migration picks up where it stopped; an install restarts from its download).
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  // Only we could have asked for it, and we never do.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit" : "it crashed";
  logging::error(kTarget, "The web process of window '" + ref->label + "' ended (" + why +
                              "): its page cannot be brought back, so the launcher ends");
  ref->app->exit(1);
}
}  // namespace

void Application::create_window(const manifest::WindowSpec& spec) {
  auto win = std::make_unique<Window>(*this, spec);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (spec.min_width || spec.min_height) {
    GdkGeometry geom{};
    geom.min_width = static_cast<int>(spec.min_width.value_or(0));
    geom.min_height = static_cast<int>(spec.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  if (!spec.resizable) gtk_widget_set_size_request(w, static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_window_set_resizable(GTK_WINDOW(w), spec.resizable);
  gtk_window_set_deletable(GTK_WINDOW(w), spec.closable);
  gtk_window_set_keep_above(GTK_WINDOW(w), spec.always_on_top);
  gtk_window_set_decorated(GTK_WINDOW(w), spec.decorations);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), spec.focus);
  gtk_window_set_accept_focus(GTK_WINDOW(w), spec.focusable);
  if (spec.centred) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  if (auto icon = manifest_.default_window_icon) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon->rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                             static_cast<int>(icon->height), static_cast<int>(icon->width * 4),
                                             nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(w), pb);
    g_object_unref(pb);
  }

  // One content manager per view, so every message handler knows which window it serves.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The views after the first are related to it and share its web process: one process for
  // three small pages saves about a quarter of the memory, and the pages cannot outlive a crash
  // of their process in any case (see on_web_process_terminated).
  GtkWidget* related = nullptr;
  for (const auto& l : order_)
    if (auto* other = get_window(l); other && other->web_view_) {
      related = static_cast<GtkWidget*>(other->web_view_);
      break;
    }
  const gboolean automated = automation_enabled() ? TRUE : FALSE;
  // The pages are flat forms with a few short transitions: drawn without GPU compositing they
  // look the same, and the web process keeps no GL context and layer buffers per page, which
  // were most of its memory. The views share one settings object.
  WebKitSettings* settings = nullptr;
  if (related) {
    settings = WEBKIT_SETTINGS(g_object_ref(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(related))));
  } else {
    settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation", automated, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  if (spec.background_colour) {
    GdkRGBA c{spec.background_colour->r / 255.0, spec.background_colour->g / 255.0,
              spec.background_colour->b / 255.0, spec.background_colour->a / 255.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &c);
  }
  gtk_container_add(GTK_CONTAINER(w), view);

  win->window_ = w;
  win->web_view_ = view;
  auto* ref = new WindowRef{this, spec.label, spec.closable};
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), ref);
  // The view's own copy: the window's is freed with the window, whose children go after it.
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                        new WindowRef{this, spec.label, spec.closable},
                        +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
  g_signal_connect_data(
      w, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* r = static_cast<WindowRef*>(data);
        r->app->window_destroyed(r->label);
      }),
      ref, +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));

  Window& ref_win = *win;
  windows_.emplace(spec.label, std::move(win));
  order_.push_back(spec.label);
  {
    std::lock_guard lock(labels_mu_);
    live_labels_.insert(spec.label);
  }
  attach_command_channel(*this, ref_win);
  for (auto& hook : hooks_.window_hooks_) hook(*this, ref_win);

  std::string uri = page_base_.empty() ? std::string("about:blank") : page_base_ + spec.page;
  if (related && !g_object_get_data(G_OBJECT(related), kFirstPageDone)) load_after_first_page(related, view, uri);
  else webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  if (!related) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED)
                         g_object_set_data(G_OBJECT(v), kFirstPageDone, GINT_TO_POINTER(1));
                     }),
                     nullptr);
  }
}

void Application::on_ready() {
  for (const auto& spec : manifest_.windows)
    if (spec.create_at_start) create_window(spec);
  deliver({RunEventKind::Ready, {}});
  for (auto& hook : hooks_.setup_) {
    auto r = hook(*this);
    if (!r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
}

int Application::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
    static_cast<Application*>(data)->on_ready();
    return G_SOURCE_REMOVE;
  }, this, nullptr);
  // The system's quit request (a log-out, `systemctl --user stop`, Ctrl+C, a closed terminal)
  // ends the run as an exit with code 0 does: the loop ends, and the exit line and the drain of
  // the log follow. One that whoever started us ignored is left ignored. Only once the handlers
  // are in place are the signals let through; one that came during start-up is taken now, and
  // the loop runs the exit as its first work after the set-up.
  for (int signal : quit_signals::to_handle())
    g_unix_signal_add(signal, +[](gpointer data) -> gboolean {
      static_cast<Application*>(data)->exit(0);
      return G_SOURCE_CONTINUE;
    }, this);
  quit_signals::release();
  if (!exit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  // The copies that were told "handed over" before the exit are reported all the same.
  if (second_starts_) {
    second_starts_->end();
    second_starts_->report();
  }
  return exit_code_;
}

void Application::exit(int code) {
  run_on_main([this, code] {
    deliver({RunEventKind::ExitRequested, {}, code});
    exit_code_ = code;
    if (!exit_requested_) {
      exit_requested_ = true;
      // From now on a later copy is told that this one is ending, and starts once it has.
      if (second_starts_) second_starts_->end();
      gtk_main_quit();
    }
  });
}

}  // namespace vellora_launcher::shell
