// Our web-view application shell: the application built from the manifest, its windows and the
// event loop. The event loop is the GTK main loop on the main thread; window operations always
// run there, and other threads hand work to it with run_on_main.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "manifest/manifest.hpp"

namespace vellora_launcher::shell {

class Application;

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

// Collects what the host registers before the application exists.
class Builder {
 public:
  // Called once on the loop thread after the windows exist, before any page message is handled.
  Builder& setup(SetupHook hook);
  // Called for the shared web context before any web view exists (schemes, automation).
  Builder& on_web_context(ContextHook hook);
  // Called for each window after its web view exists and before its page is loaded
  // (message handlers, injected scripts).
  Builder& on_window_created(WindowHook hook);

  // Initialises the toolkit and prepares the loop; the error text is a debug description.
  vellora::Result<std::unique_ptr<Application>> build(manifest::AppManifest manifest);

 private:
  friend class Application;
  std::vector<SetupHook> setup_;
  std::vector<ContextHook> context_hooks_;
  std::vector<WindowHook> window_hooks_;
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop until an exit is requested; returns the exit code.
  int run(RunEventHandler on_run_event);
  // Asks the loop to end with `code`. Any thread.
  void exit(int code);

  // Exact, case-sensitive label lookup. Main thread only.
  Window* get_window(std::string_view label);
  std::vector<Window*> windows();

  const manifest::AppManifest& manifest() const { return manifest_; }
  void* web_context() const { return web_context_; }

  // The address a window's page is loaded from; set by the embedded-asset scheme when it is
  // registered. Empty: pages show a blank document.
  void set_page_base(std::string base) { page_base_ = std::move(base); }
  const std::string& page_base() const { return page_base_; }

  // Queues `fn` to run on the loop thread. Any thread; never blocks.
  static void run_on_main(std::function<void()> fn);
  static bool on_main_thread();

 private:
  friend class Builder;
  friend class Window;
  explicit Application(manifest::AppManifest m);
  void on_ready();
  void create_window(const manifest::WindowSpec& spec);
  void deliver(const RunEvent& ev);
  void window_destroyed(const std::string& label);

  manifest::AppManifest manifest_;
  Builder hooks_;
  RunEventHandler on_run_event_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> order_;
  void* web_context_ = nullptr;
  std::string page_base_;
  int exit_code_ = 0;
  bool exit_requested_ = false;
};

}  // namespace vellora_launcher::shell
