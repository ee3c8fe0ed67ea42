// Our web-view application shell: the application built from the manifest, its windows and the
// event loop. The event loop is the GTK main loop on the main thread; window operations always
// run there, and other threads hand work to it with run_on_main.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/result.hpp"
#include "manifest/manifest.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"
#include "shell/event_bus.hpp"

namespace vellora_launcher::shell {

class Application;
struct ChannelState;
struct SecondStarts;

enum class RunEventKind { Ready, WindowCloseRequested, WindowDestroyed, ExitRequested };

struct RunEvent {
  RunEventKind kind;
  std::string label;  // the window of a window event
  int code = 0;       // the code of an exit request
};

class Window {
 public:
  Window(Application& app, manifest::WindowSpec spec);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return spec_.label; }
  const manifest::WindowSpec& spec() const { return spec_; }
  Application& app() const { return app_; }

  // Main thread only.
  void show();
  void hide();
  void set_focus();
  bool is_visible() const;

  // The GTK objects behind the window (GtkWindow*, WebKitWebView*), for the GTK backend's parts.
  void* native_window() const { return window_; }
  void* native_web_view() const { return web_view_; }

 private:
  friend class Application;
  Application& app_;
  manifest::WindowSpec spec_;
  void* window_ = nullptr;
  void* web_view_ = nullptr;
};

using SetupHook = std::function<vellora::Result<void>(Application&)>;
using WindowHook = std::function<void(Application&, Window&)>;
using ContextHook = std::function<void(Application&, void* web_context)>;
using RunEventHandler = std::function<void(Application&, const RunEvent&)>;
// A second copy of the program was started: its arguments (without the program path) and its
// working folder. Called on the loop thread.
using SecondInstanceHook = std::function<void(Application&, std::vector<std::string> args, std::string cwd)>;

// Collects what the host registers before the application exists.
class Builder {
 public:
  // The single-instance guard: build() in a second copy hands its arguments and working folder to
  // the running copy and ends the process with 0. The guard is per user and per `scope` (the data
  // root the copies share).
  Builder& single_instance(SecondInstanceHook hook, std::string scope);
  // Shared state that listeners and commands reach by its type through the application.
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    state_[std::type_index(typeid(T))] = std::move(state);
    return *this;
  }
  // Called once on the loop thread after the windows exist, before any page message is handled.
  Builder& setup(SetupHook hook);
  // Called for the shared web context before any web view exists (schemes, automation).
  Builder& on_web_context(ContextHook hook);
  // Called for each window after its web view exists and before its page is loaded
  // (message handlers, injected scripts).
  Builder& on_window_created(WindowHook hook);
  // The program's own commands: every page command whose name does not begin with "plugin:".
  Builder& invoke_handler(CommandHandler handler);

  // Initialises the toolkit and prepares the loop; the error text is a debug description.
  vellora::Result<std::unique_ptr<Application>> build(manifest::AppManifest manifest);

 private:
  friend class Application;
  SecondInstanceHook second_instance_;
  std::string instance_scope_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<SetupHook> setup_;
  std::vector<ContextHook> context_hooks_;
  std::vector<WindowHook> window_hooks_;
  CommandHandler command_handler_;
};

class Application final : public AppHandle {
 public:
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until an exit is requested; returns the exit code. The system's quit
  // request (SIGTERM, SIGINT, SIGHUP) is an exit with code 0.
  int run(RunEventHandler on_run_event);
  // Asks the loop to end with `code`. Any thread.
  void exit(int code);

  // Exact, case-sensitive label lookup. Main thread only.
  Window* get_window(std::string_view label);
  std::vector<Window*> windows();

  const manifest::AppManifest& manifest() const override { return manifest_; }
  void* web_context() const { return web_context_; }

  // The address a window's page is loaded from; set by the embedded-asset scheme when it is
  // registered. Empty: pages show a blank document.
  void set_page_base(std::string base) { page_base_ = std::move(base); }
  const std::string& page_base() const { return page_base_; }

  // Queues `fn` to run on the loop thread. Any thread; never blocks.
  static void run_on_main(std::function<void()> fn);
  static bool on_main_thread();

  // --- AppHandle (any thread) ---
  // Page deliveries are queued to the loop; the native listeners are served on this thread (or by
  // the thread that is delivering already). Neither waits for the loop.
  vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  vellora::Result<void> emit_to(std::string_view label, std::string_view event,
                                const nlohmann::ordered_json& payload) override;
  bool has_window(std::string_view label) override;
  vellora::Result<void> show_window(std::string_view label) override;
  vellora::Result<void> hide_window(std::string_view label) override;
  vellora::Result<void> focus_window(std::string_view label) override;
  std::uint64_t listen(std::string_view label, std::string event, NativeHandler handler) override;
  std::shared_ptr<void> state(std::type_index type) override;
  using AppHandle::state;

  // For the shell's own parts (the command channel).
  ChannelState& channel_state() { return *channel_; }
  const CommandHandler& command_handler() const { return hooks_.command_handler_; }

 private:
  friend class Builder;
  friend class Window;
  friend struct ChannelState;
  explicit Application(manifest::AppManifest m);
  void on_ready();
  void create_window(const manifest::WindowSpec& spec);
  void deliver(const RunEvent& ev);
  void window_destroyed(const std::string& label);
  // Runs a window operation on the loop thread and waits for it (at once when already there).
  vellora::Result<void> on_window(std::string_view label, std::function<void(Window&)> op);
  // The page half of an emit: queued to the loop.
  void deliver_to_pages(std::string event, nlohmann::ordered_json payload, std::optional<std::string> only);

  manifest::AppManifest manifest_;
  Builder hooks_;
  RunEventHandler on_run_event_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> order_;
  void* web_context_ = nullptr;
  std::string page_base_;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  std::atomic<bool> loop_running_{false};

  // The later copies' messages that the guard has taken, until the loop has reported them.
  std::shared_ptr<SecondStarts> second_starts_;

  std::mutex labels_mu_;
  std::set<std::string, std::less<>> live_labels_;
  EventBus bus_;
  std::shared_ptr<ChannelState> channel_;
};

}  // namespace vellora_launcher::shell
