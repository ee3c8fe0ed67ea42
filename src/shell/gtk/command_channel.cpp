/*
 * Carries calls and events between the page in a WebKit view and the native side of the shell. A
 * script message enters on_script_message, is split into a name and JSON args, and goes to the
 * event and channel commands, to a registered service or to the application's command handler; the
 * outcome returns through a Reply. The other way, events and channel notices are posted to the
 * main thread and run as short scripts in the view. ChannelState holds page listeners and channels
 * by window label, and a newly committed document clears those of its window.
 */
#include "shell/gtk/command_channel.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_output.hpp"
#include "manifest/access_control.hpp"
#include "shell/application.hpp"
#include "shell/gtk/internals_script.hpp"
#include "shell/runtime.hpp"
#include "shell/service_registry.hpp"

namespace vellora_launcher::shell {

using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kTarget = "vellora_launcher::shell";

// Invalid UTF-8 becomes U+FFFD here instead of making dump throw.
std::string to_js_json(const json& value) {
  // ASCII only: the text is spliced into a script.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Passed through WebKit's user data pointer: evaluate_in allocates it and evaluate_done deletes
// it, so the failure text outlives the asynchronous call.
struct EvalNote {
  std::string what;
};

void evaluate_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalNote> note(static_cast<EvalNote*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The script's result is not used, but finish hands over a reference that has to be given back.
  if (value) g_object_unref(value);
  if (error) {
    logging::warn(kTarget, note->what + ": " + error->message);
    g_error_free(error);
  }
}

// Main thread. A window that is gone or a page that fails is logged; nothing else depends on it.
void evaluate_in(Application& app, const std::string& label, const std::string& script, std::string what) {
  // Looking the window up by label at this point, rather than keeping a pointer since the work was
  // queued, lets a window that has gone in between show up as null.
  Window* w = app.get_window(label);
  if (!w || !w->native_web_view()) return;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(w->native_web_view()), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, evaluate_done,
                                      new EvalNote{std::move(what)});
}

// A queue between senders on any thread and the page that fetches. mu_ guards queue_ alone; the
// other fields are set in the constructor and not changed afterwards, so send reads them without
// the lock.
class PageChannel final : public Channel {
 public:
  PageChannel(Application* app, std::string label, std::int64_t id) : app_(app), label_(std::move(label)), id_(id) {}

  void send(json message) override {
    bool notify;
    {
      std::lock_guard lock(mu_);
      // Tested before the push and under the lock that take uses, so a message is either part of
      // the current fetch or causes a new notice. Three sends before a fetch queue three messages
      // and post one notice.
      notify = queue_.empty();
      queue_.push_back(std::move(message));
    }
    // The page pulls everything queued with one fetch; one notice per empty-to-full step suffices.
    if (notify) {
      // Copies the fields instead of capturing this, because the channel may be destroyed before
      // the loop runs the notice.
      Application::run_on_main([app = app_, label = label_, id = id_] {
        evaluate_in(*app, label,
                    "window.__VELLORA_INTERNALS__ && window.__VELLORA_INTERNALS__.channelReady(" + std::to_string(id) + ")",
                    "Failed to notify channel " + std::to_string(id) + " of window '" + label + "'");
      });
    }
  }

  // Returns the messages in the order they were sent, or an empty array, and leaves the queue
  // empty so that the next send posts a notice again.
  json take() {
    std::lock_guard lock(mu_);
    json out = json::array();
    for (auto& m : queue_) out.push_back(std::move(m));
    queue_.clear();
    return out;
  }

 private:
  Application* app_;
  std::string label_;
  std::int64_t id_;
  std::mutex mu_;
  std::deque<json> queue_;
};

// handler is the callback number chosen by the page and goes back to runCallback; id is assigned
// by ChannelState and is what unlisten expects.
struct PageListener {
  std::uint64_t id;
  std::string event;
  std::string label;
  std::int64_t handler;
};

// The reply of one message; whoever answers first wins, from any thread. WebKit objects are
// only touched, and released, on the loop thread.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::atomic<bool> done{false};
};

// The deleter of the shared_ptr in make_reply, run on whichever thread drops the last copy of the
// Reply. p is deleted inside the lambda, since a posted release still needs it later.
void release_on_main(PendingReply* p) {
  auto release = [p] {
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
  };
  if (Application::on_main_thread()) release();
  else Application::run_on_main(release);
}

void answer(PendingReply& p, const vellora::Result<json>& result) {
  if (result.ok()) {
    auto text = result.value().dump(-1, ' ', false, json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(p.context, text.c_str());
    // The page's promise resolves with null when no value could be built from the text.
    if (!value) value = jsc_value_new_null(p.context);
    webkit_script_message_reply_return_value(p.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p.reply, result.error().c_str());
  }
}

// Wraps WebKit's reply in a copyable function. The copies share one PendingReply, so the first
// call among them settles the message, and the references taken here are given back when the last
// copy is gone.
Reply make_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* raw = new PendingReply;
  raw->reply = webkit_script_message_reply_ref(reply);
  raw->context = JSC_CONTEXT(g_object_ref(context));
  std::shared_ptr<PendingReply> p(raw, release_on_main);
  return [p](vellora::Result<json> result) {
    // exchange tests and sets in one step: of two threads answering at once, just one reads false
    // and goes on.
    if (p->done.exchange(true)) return;
    if (Application::on_main_thread()) answer(*p, result);
    else Application::run_on_main([p, result = std::move(result)] { answer(*p, result); });
  };
}

// User data of the signal handlers, which GLib deletes through the destroy notify set in
// attach_command_channel. app is not owned and must outlive the connections.
struct WindowRef {
  Application* app;
  std::string label;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of a "\uXXXX" escape at text[i], or -1 when none starts there.
long escaped_unit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  for (size_t k = i + 2; k < i + 6; k++)
    if (!is_hex(text[k])) return -1;
  return std::stol(std::string(text.substr(i + 2, 4)), nullptr, 16);
}

// JSON text as JavaScriptCore writes a page's value, with each lone surrogate taken as U+FFFD, as
// WebKit's TextEncoder takes it: JSON.stringify writes a lone surrogate as its escape, which no
// UTF-8 text can hold, and the parser refuses the whole text for it.
std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string || c != '\\') {
      // An escaped quote does not get here: inside a string its backslash takes the path below and
      // carries the quote along, so in_string stays right.
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      i++;
      continue;
    }
    const long unit = escaped_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      out.append(text.substr(i, 2));  // any other escape, "\\" included, as it is
      i += 2;
      continue;
    }
    const long low = unit <= 0xDBFF ? escaped_unit(text, i + 6) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out += "\\ufffd";
      i += 6;
    }
  }
  return out;
}

// A page's value whole, as JSON: a text with all it holds, NULs and lone surrogates included
// (jsc_value_to_string stops at the first NUL, and at a lone surrogate). Null when it has no JSON
// form.
json page_value(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  // With exceptions turned off, text that does not parse gives a discarded value, which the return
  // turns into null.
  json out = text ? json::parse(with_lone_surrogates_replaced(text), nullptr, false) : json(nullptr);
  g_free(text);
  return out.is_discarded() ? json(nullptr) : out;
}

// A command name as the page wrote it, for an error text: a NUL would end that text there.
std::string shown_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') out += "\\u0000";
    else out.push_back(c);
  }
  return out;
}

// A missing key, a value of another type and args that are no object all give the empty string, so
// callers have one case to test.
std::string get_string(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ------------------------------------------------------------------ page state

struct ChannelState {
  // Guards the fields below. fetch takes a channel's own mutex while holding this one; PageChannel
  // does not take them the other way round, and that order must stay.
  std::mutex mu;
  std::vector<PageListener> listeners;
  std::uint64_t next_listener = 1;
  std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<PageChannel>> channels;

  // A new document has no callbacks: what the old one registered is dropped with it.
  void reset_page(const std::string& label) {
    std::lock_guard lock(mu);
    // The injected script numbers callbacks from 1 in each document, so a listener left over from
    // the old page could run an unrelated callback of the new one.
    std::erase_if(listeners, [&](const PageListener& l) { return l.label == label; });
    // A sender that still holds a channel keeps it alive through its shared_ptr, but a fetch no
    // longer finds it.
    std::erase_if(channels, [&](const auto& kv) { return kv.first.first == label; });
  }

  // A second call with the same label and id returns the same channel, so both callers feed one
  // queue.
  std::shared_ptr<PageChannel> open(Application* app, const std::string& label, std::int64_t id) {
    std::lock_guard lock(mu);
    auto& slot = channels[{label, id}];
    if (!slot) slot = std::make_shared<PageChannel>(app, label, id);
    return slot;
  }

  // An unknown id gives an empty array, not an error; a page sees the same after its channel was
  // drained and dropped.
  json fetch(const std::string& label, std::int64_t id) {
    std::lock_guard lock(mu);
    auto it = channels.find({label, id});
    if (it == channels.end()) return json::array();
    json out = it->second->take();
    // Nobody can send on a channel that only we hold any more: forget it once it is drained.
    if (it->second.use_count() == 1) channels.erase(it);
    return out;
  }
};

std::shared_ptr<ChannelState> make_channel_state() { return std::make_shared<ChannelState>(); }

void reset_page_state(ChannelState& state, const std::string& label) { state.reset_page(label); }

bool is_local_page(std::string_view page_base, std::string_view uri) {
  auto scheme_end = page_base.find("://");
  if (page_base.empty() || scheme_end == std::string_view::npos) return false;
  // The + 3 steps over "://", whose slashes would otherwise be taken for the end of the host.
  auto host_end = page_base.find_first_of("/?#", scheme_end + 3);
  auto prefix = page_base.substr(0, host_end == std::string_view::npos ? page_base.size() : host_end);
  if (uri.substr(0, prefix.size()) != prefix) return false;
  if (uri.size() == prefix.size()) return true;
  char next = uri[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

// ------------------------------------------------------------------ emits

vellora::Result<void> Application::emit(std::string_view event, const json& payload) {
  // Checked before any delivery, so a bad name reaches neither side. Success means the event was
  // handed over, not that a page took it.
  if (!is_valid_event_name(event)) return vellora::Err(invalid_event_name_text(event));
  // Pages first (queued to the loop, so this never waits for it), then the native listeners; a
  // page that fails to take the event does not keep it from them.
  deliver_to_pages(std::string(event), payload, std::nullopt);
  bus_.deliver(std::string(event), payload);
  return vellora::Ok();
}

vellora::Result<void> Application::emit_to(std::string_view label, std::string_view event, const json& payload) {
  if (!is_valid_event_name(event)) return vellora::Err(invalid_event_name_text(event));
  deliver_to_pages(std::string(event), payload, std::string(label));
  bus_.deliver(std::string(event), payload, std::string(label));
  return vellora::Ok();
}

std::uint64_t Application::listen(std::string_view label, std::string event, NativeHandler handler) {
  return bus_.listen(std::move(event), std::string(label), std::move(handler));
}

// Listeners are matched when the task runs, not when the event is emitted, so one added or removed
// in between counts. The arguments come by value because the task may outlive the call.
void Application::deliver_to_pages(std::string event, json payload, std::optional<std::string> only) {
  run_on_main([this, event = std::move(event), payload = std::move(payload), only = std::move(only)] {
    // Copied out so that the scripts are started without holding the mutex.
    std::vector<PageListener> targets;
    {
      std::lock_guard lock(channel_->mu);
      for (const auto& l : channel_->listeners)
        if (l.event == event && (!only || l.label == *only)) targets.push_back(l);
    }
    for (const auto& l : targets) {
      json record = {{"event", event}, {"id", l.id}, {"payload", payload}};
      evaluate_in(*this, l.label,
                  "window.__VELLORA_INTERNALS__.runCallback(" + std::to_string(l.handler) + "," + to_js_json(record) +
                      ")",
                  "Failed to deliver event '" + event + "' to window '" + l.label + "'");
    }
  });
}

// ------------------------------------------------------------------ the message handler

namespace {

// Serves the event commands of one page, once its caller has checked the grant. All answers are
// given before it returns, except for a valid emit or emit_to, which is answered from the work
// passed to spawn.
void handle_event_command(Application& app, ChannelState& state, const std::string& label, std::string_view command,
                          const json& args, Reply reply) {
  auto event = get_string(args, "event");
  if (command == "listen") {
    if (!is_valid_event_name(event)) return reply(vellora::Err(invalid_event_name_text(event)));
    auto h = args.find("handler");
    if (h == args.end() || !h->is_number_integer())
      return reply(vellora::Err("invalid args `handler` for command `listen`: expected a callback id"));
    std::lock_guard lock(state.mu);
    auto id = state.next_listener++;
    state.listeners.push_back({id, event, label, h->get<std::int64_t>()});
    return reply(json(id));
  }
  if (command == "unlisten") {
    auto e = args.find("eventId");
    if (e == args.end() || !e->is_number_unsigned())
      return reply(vellora::Err("invalid args `eventId` for command `unlisten`: expected an event id"));
    auto id = e->get<std::uint64_t>();
    std::lock_guard lock(state.mu);
    // The label must match as well, so a page cannot remove a listener of another window by its
    // id. An id that matches nothing still answers null.
    std::erase_if(state.listeners, [&](const PageListener& l) { return l.id == id && l.label == label; });
    return reply(json(nullptr));
  }
  if (command == "emit" || command == "emit_to") {
    if (!is_valid_event_name(event)) return reply(vellora::Err(invalid_event_name_text(event)));
    json payload = args.is_object() && args.contains("payload") ? args["payload"] : json(nullptr);
    std::optional<std::string> target;
    if (command == "emit_to") {
      const json* t = args.is_object() && args.contains("target") ? &args["target"] : nullptr;
      std::string kind = t ? get_string(*t, "kind") : std::string();
      // The kind "Any" leaves target unset and the event goes through emit; with any other kind,
      // or no target at all, a non-empty label is required.
      if (kind != "Any") {
        std::string to = t ? get_string(*t, "label") : std::string();
        if (to.empty()) return reply(vellora::Err("invalid args `target` for command `emit_to`: expected a label"));
        target = to;
      }
    }
    // Native listeners run on the emitting thread; a page's emit is served by a worker, so the
    // loop stays free while they run.
    spawn(
        "emit of " + event,
        [&app, event, payload = std::move(payload), target, reply] {
          // The captured event, payload and target belong to this task, but app is a reference and
          // must outlive it.
          auto r = target ? app.emit_to(*target, event, payload) : app.emit(event, payload);
          if (r) reply(json(nullptr));
          else reply(vellora::Err(r.error()));
        },
        [reply](const std::string& error) { reply(vellora::Err(error)); });
    return;
  }
  reply(vellora::Err("plugin:event|" + std::string(command) + " is not supported on this platform"));
}

// Returns TRUE on every path, which tells WebKit that the reply is handled, be it now or later
// through a copy of the Reply.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
  auto* ref = static_cast<WindowRef*>(data);
  Application& app = *ref->app;
  // Made before anything is examined, so that each refusal below can settle the page's promise.
  Reply reply = make_reply(raw_reply, jsc_value_get_context(message));

  std::string name;
  json args = json::object();
  bool bytes = false;
  if (jsc_value_is_object(message)) {
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    if (jsc_value_is_string(cmd)) {
      // Going through page_value keeps a NUL in the name, so the test below sees it instead of a
      // shortened name.
      json n = page_value(cmd);
      if (n.is_string()) name = n.get<std::string>();
    }
    g_object_unref(cmd);
    JSCValue* a = jsc_value_object_get_property(message, "args");
    // Binary args are not converted: args stays an empty object and the flag alone tells the
    // handler that bytes were sent.
    if (jsc_value_is_typed_array(a) || jsc_value_is_array_buffer(a)) bytes = true;
    else if (!jsc_value_is_undefined(a)) args = page_value(a);
    g_object_unref(a);
  }
  if (name.empty()) {
    reply(vellora::Err("invalid command message: expected {cmd, args}"));
    return TRUE;
  }
  // Only the whole name counts: no command, nor right, is named by what comes before a NUL.
  if (name.find('\0') != std::string::npos) {
    reply(vellora::Err(command_not_found_text(shown_name(name))));
    return TRUE;
  }

  Window* w = app.get_window(ref->label);
  // Null without a view or an address; it is then passed on as "", which cannot match the page
  // base and so counts as remote.
  const char* uri = w && w->native_web_view() ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(w->native_web_view())) : nullptr;
  std::string label = ref->label;

  if (name.rfind("plugin:", 0) == 0) {
    // The caller's window and origin are what the shell knows of the view, never what it says.
    auto origin = is_local_page(app.page_base(), uri ? uri : "") ? manifest::Origin::local_page()
                                                                 : manifest::Origin::remote(uri ? uri : "");
    // Comes ahead of the fetch, event and service branches, so none of them runs without a grant.
    auto granted = manifest::check_command(app.manifest().access_control, name, label, label, origin);
    if (!granted) {
      reply(vellora::Err(granted.error()));
      return TRUE;
    }
    if (name == manifest::kChannelFetchCommand) {
      // A missing or non-integer channel becomes -1 and is refused along with negative numbers; 0
      // is the lowest id that passes.
      auto id = args.is_object() && args.contains("channel") && args["channel"].is_number_integer()
                    ? args["channel"].get<std::int64_t>()
                    : -1;
      if (id < 0) reply(vellora::Err("invalid args `channel` for command `fetch`: expected a channel id"));
      else reply(app.channel_state().fetch(label, id));
      return TRUE;
    }
    // 7 is the length of "plugin:". "plugin:event|listen" gives the service "event" and the
    // command "listen"; without a bar the whole rest is the service and the command is empty.
    std::string_view rest = std::string_view(name).substr(7);
    auto bar = rest.find('|');
    std::string service(rest.substr(0, bar));
    std::string command(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));
    if (service == "event") {
      handle_event_command(app, app.channel_state(), label, command, args, std::move(reply));
      return TRUE;
    }
    auto handler = find_service(service);
    if (!handler) {
      reply(vellora::Err(name + " is not supported on this platform"));
      return TRUE;
    }
    InvokeContext ctx;
    ctx.app = &app;
    ctx.window_label = label;
    ctx.grants = std::move(granted.value());
    // Turns an argument such as {"__channel__": 5} into channel 5 of this window, opening it if
    // needed. Other shapes give null, which the service has to expect.
    ctx.channel = [&app, label](const json& arg) -> std::shared_ptr<Channel> {
      if (!arg.is_object() || !arg.contains("__channel__") || !arg["__channel__"].is_number_integer()) return nullptr;
      return app.channel_state().open(&app, label, arg["__channel__"].get<std::int64_t>());
    };
    handler(ctx, command, args, std::move(reply));
    return TRUE;
  }

  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.bytes_payload = bytes;
  call.window_label = label;
  call.app = &app;
  // A copy, so this function can still answer when the handler declines the call.
  call.reply = reply;
  bool taken = app.command_handler() && app.command_handler()(call);
  if (!taken) reply(vellora::Err(command_not_found_text(name)));
  return TRUE;
}

}  // namespace

// Call this before the first page loads: the script goes in at document start, and a document
// already under way would miss it. The native view must exist.
void attach_command_channel(Application& app, Window& window) {
  auto* view = WEBKIT_WEB_VIEW(window.native_web_view());
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);

  auto script = internals_script(window.label());
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  // The manager holds its own reference, so ours can go.
  webkit_user_script_unref(us);

  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vellora", nullptr);
  g_signal_connect_data(ucm, "script-message-with-reply-received::vellora", G_CALLBACK(on_script_message),
                        new WindowRef{&app, window.label()},
                        +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, GConnectFlags(0));
  g_signal_connect_data(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
        auto* ref = static_cast<WindowRef*>(data);
        // Commit is when the new document takes over. Clearing at the start of a load would strip
        // a page that stays because the navigation failed.
        if (ev == WEBKIT_LOAD_COMMITTED) ref->app->channel_state().reset_page(ref->label);
      }),
      new WindowRef{&app, window.label()}, +[](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); },
      GConnectFlags(0));
}

}  // namespace vellora_launcher::shell
