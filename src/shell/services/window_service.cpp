/*
 * Carries out the page's window commands and adds the behaviour a window without a system frame
 * lacks: dragging, resizing at the edges and size events. attach_window_behaviour prepares each
 * window: it injects the drag script and connects the GTK signal handlers with the state they
 * keep. The script turns a press on a drag region into a command, which comes back through the
 * handler of make_window_service and reaches window_command on the main thread. on_press records
 * each main-button press on the view, and start_dragging uses that record.
 */
#include "shell/services/window_service.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/application.hpp"
#include "shell/services/common.hpp"

namespace vellora_launcher::shell::services {

namespace {

using json = nlohmann::ordered_json;

// The last main-button press the web view saw; start_dragging needs its position and time,
// which GTK no longer offers once the page's message arrives.
struct PressInfo {
  // 0 means that no press has been recorded yet; start_dragging then falls back to the current
  // pointer position.
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
};

constexpr const char* kPressKey = "vellora-last-press";

// Null for a view that attach_window_behaviour has not prepared, so callers test the result.
PressInfo* press_of(GtkWidget* view) { return static_cast<PressInfo*>(g_object_get_data(G_OBJECT(view), kPressKey)); }

// Asks the pointer device for its state now and does not rely on recorded events, as the button
// may have been released since. Without a window, seat or pointer the answer is no.
bool main_button_held(GtkWidget* widget) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  return mask & GDK_BUTTON1_MASK;
}

// Calls GTK directly, so it must run on the main thread; make_window_service sees to that. The
// window is looked up by label at that moment, as it may have closed since the command was sent.
vellora::Result<json> window_command(Application& app, const std::string& label, std::string_view command) {
  Window* w = app.get_window(label);
  if (!w || !w->native_window()) return vellora::Err("window not found");
  auto* gw = GTK_WINDOW(w->native_window());
  auto* view = GTK_WIDGET(w->native_web_view());
  if (command == "minimize") {
    gtk_window_iconify(gw);
    return json(nullptr);
  }
  if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
    // The drag region's double press only toggles a window the user may resize.
    if (command == "internal_toggle_maximize" && !gtk_window_get_resizable(gw)) return json(nullptr);
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return json(nullptr);
  }
  if (command == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(gw)));
  if (command == "close") {
    // As if the user closed it: a window that may not be closed stays, and destroying the main
    // window ends the program through the exit rule.
    gtk_window_close(gw);
    return json(nullptr);
  }
  if (command == "start_dragging") {
    // A move that starts after the button was let go would leave the window hanging on the pointer.
    if (!main_button_held(view)) return json(nullptr);
    // A copy, so the fallback below does not change the stored press.
    PressInfo info;
    if (auto* p = press_of(view)) info = *p;
    // With no recorded press, the move starts from where the pointer is now, as button 1, with the
    // time left at GDK_CURRENT_TIME.
    if (!info.button) {
      info.button = 1;
      GdkWindow* root = gdk_get_default_root_window();
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      int x = 0, y = 0;
      gdk_window_get_device_position(root, gdk_seat_get_pointer(seat), &x, &y, nullptr);
      info.x_root = x;
      info.y_root = y;
    }
    gtk_window_begin_move_drag(gw, static_cast<gint>(info.button), static_cast<gint>(info.x_root),
                               static_cast<gint>(info.y_root), info.time);
    return json(nullptr);
  }
  return vellora::Err(not_supported("window", command));
}

// ------------------------------------------------------------ edge resizing

std::optional<GdkWindowEdge> edge_at(GtkWidget* view, double x, double y) {
  // Coordinates are relative to the view. If the border were 5 pixels and the view 800 wide, x
  // below 5 would be left and x from 795 on right. Corners are tested before sides, since a corner
  // point also satisfies both side tests.
  int w = gtk_widget_get_allocated_width(view), h = gtk_widget_get_allocated_height(view);
  bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// These are the CSS cursor names that GDK looks up in the cursor theme. East has no case of its
// own and takes the default.
const char* cursor_name(GdkWindowEdge e) {
  switch (e) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

// A maximized window has no edges to pull, even if it is otherwise resizable.
bool resizable_now(GtkWidget* view) {
  auto* top = GTK_WINDOW(gtk_widget_get_toplevel(view));
  return gtk_window_get_resizable(top) && !gtk_window_is_maximized(top);
}

// Remembers that the border cursor is showing, so that on_motion resets it once on leaving the
// border. Resetting on every motion would keep wiping out the cursor the page has chosen.
struct EdgeState {
  bool cursor_set = false;
};

gboolean on_motion(GtkWidget* view, GdkEventMotion* ev, gpointer data) {
  auto* st = static_cast<EdgeState*>(data);
  bool undecorated = !gtk_window_get_decorated(GTK_WINDOW(gtk_widget_get_toplevel(view)));
  // A decorated window gets its resize edges from its frame, so the border is active only without
  // one.
  auto edge = undecorated && resizable_now(view) ? edge_at(view, ev->x, ev->y) : std::nullopt;
  GdkWindow* gw = gtk_widget_get_window(view);
  if (edge) {
    GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), cursor_name(*edge));
    gdk_window_set_cursor(gw, c);
    // The window holds its own reference to the cursor. The name lookup can give null when the
    // theme lacks the cursor, hence the test.
    if (c) g_object_unref(c);
    st->cursor_set = true;
    return TRUE;  // the page does not see the pointer on the border
  }
  if (st->cursor_set) {
    gdk_window_set_cursor(gw, nullptr);
    st->cursor_set = false;
  }
  return FALSE;
}

gboolean on_press(GtkWidget* view, GdkEventButton* ev, gpointer) {
  // Recorded before the tests for resizing, because dragging by a region works in decorated
  // windows too. GDK reports a double click as a separate event type, which is left out here.
  if (ev->button == GDK_BUTTON_PRIMARY && ev->type == GDK_BUTTON_PRESS) {
    auto* p = press_of(view);
    if (p) *p = PressInfo{ev->button, ev->x_root, ev->y_root, ev->time};
  }
  auto* top = GTK_WINDOW(gtk_widget_get_toplevel(view));
  if (gtk_window_get_decorated(top) || ev->button != GDK_BUTTON_PRIMARY || ev->type != GDK_BUTTON_PRESS ||
      !resizable_now(view))
    return FALSE;
  auto edge = edge_at(view, ev->x, ev->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(top, *edge, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  // The press is used up by the resize, so the page does not also see a click on the border.
  return TRUE;
}

// ------------------------------------------------------------ resize event

struct SizeState {
  // Not owned: the application must outlive the window's signal handlers.
  Application* app;
  std::string label;
  // No real size is -1, so the first report always differs and is sent.
  int width = -1, height = -1;
  bool maximized = false;
};

// Both signal handlers end here, and one change often raises both signals, so a report equal to
// the last one is dropped. A change of the maximized state alone is still sent.
void report_size(GtkWidget* widget, SizeState* st, int w, int h, bool maximized) {
  if (w == st->width && h == st->height && maximized == st->maximized) return;
  st->width = w;
  st->height = h;
  st->maximized = maximized;
  // GTK sizes are in logical pixels and the page is told device pixels: 800 by 600 at scale 2 is
  // sent as 1600 by 1200.
  int scale = gtk_widget_get_scale_factor(widget);
  (void)st->app->emit_to(st->label, kResizeEvent, json{{"width", w * scale}, {"height", h * scale}});
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  report_size(widget, static_cast<SizeState*>(data), ev->width, ev->height,
              gtk_window_is_maximized(GTK_WINDOW(widget)));
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState* ev, gpointer data) {
  // Other state changes, such as gaining focus, are ignored. The event carries no size, so the
  // size is asked from the window.
  if (ev->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    auto* st = static_cast<SizeState*>(data);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    report_size(widget, st, w, h, ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED);
  }
  return FALSE;
}

// Runs in the page. The flag on `window` keeps a second run from adding a second listener, which
// would send each command twice. If the page's invoke function is not there, the message goes
// straight to the WebKit handler. A click count of 2 means a double press and toggles the
// maximized state.
constexpr std::string_view kDragScript = R"JS((function () {
  if (window.__VELLORA_DRAG_REGIONS__) return;
  window.__VELLORA_DRAG_REGIONS__ = true;
  var label = __LABEL__;
  function send(cmd) {
    var i = window.__VELLORA_INTERNALS__;
    var p = i && i.invoke ? i.invoke(cmd, { label: label })
      : window.webkit.messageHandlers.vellora.postMessage({ cmd: cmd, args: { label: label } });
    if (p && p.catch) p.catch(function (e) { console.error('[shell] ' + cmd + ' failed:', e); });
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    // Only the element under the pointer counts, not its ancestors: buttons inside a drag region
    // stay buttons.
    var t = e.target;
    if (!t || !t.hasAttribute || !t.hasAttribute('data-vellora-drag-region')) return;
    e.preventDefault();
    send(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging');
  });
})();
)JS";

}  // namespace

std::string drag_region_script(std::string_view window_label) {
  std::string script(kDragScript);
  auto pos = script.find("__LABEL__");
  // 9 is the length of "__LABEL__". dump() adds the quotes and escapes, so a label with a quote in
  // it still gives a valid JavaScript string.
  script.replace(pos, 9, json(std::string(window_label)).dump());
  return script;
}

ServiceHandler make_window_service() {
  return [](InvokeContext& ctx, std::string_view command, const json& args, Reply reply) {
    // Without a "label" argument the command applies to the window that sent it.
    auto label = arg_string(args, "label").value_or(ctx.window_label);
    Application* app = ctx.app;
    if (!app) return reply(vellora::Err("window not found"));
    std::string cmd(command);
    auto run = [app, label, cmd, reply] { reply(window_command(*app, label, cmd)); };
    // On the main thread the command runs at once; from any other it is queued there. `run`
    // captures copies, because the string views may be gone by then.
    if (Application::on_main_thread()) run();
    else Application::run_on_main(run);
  };
}

// To be called once per window, when both its native window and web view exist; a second call
// would connect every handler twice.
void attach_window_behaviour(Application& app, Window& window) {
  auto* view = GTK_WIDGET(window.native_web_view());
  auto* win = GTK_WIDGET(window.native_window());

  auto script = drag_region_script(window.label());
  auto* ucm = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  // Injected at document start, before the page's own scripts, and only into the top frame, so
  // drag attributes inside embedded frames have no effect.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  // The view owns the record and deletes it when the view itself goes away or the key is set
  // again.
  g_object_set_data_full(G_OBJECT(view), kPressKey, new PressInfo, +[](gpointer p) { delete static_cast<PressInfo*>(p); });
  gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  // Freed together with the handler's closure, so it lives exactly as long as on_motion can be
  // called.
  auto* edge = new EdgeState;
  g_signal_connect_data(view, "motion-notify-event", G_CALLBACK(on_motion), edge,
                        +[](gpointer p, GClosure*) { delete static_cast<EdgeState*>(p); }, GConnectFlags(0));
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), nullptr);

  // Shared by both window handlers so that they compare against the same last report. The
  // configure-event connection owns it; disconnecting that one alone would leave on_state with a
  // dangling pointer.
  auto* size = new SizeState{&app, window.label()};
  g_signal_connect_data(win, "configure-event", G_CALLBACK(on_configure), size,
                        +[](gpointer p, GClosure*) { delete static_cast<SizeState*>(p); }, GConnectFlags(0));
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_state), size);
}

}  // namespace vellora_launcher::shell::services
