#include "host/run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/startup_hooks.hpp"
#include "logging/log_output.hpp"
#include "paths/paths.hpp"
#include "platform/data_root.hpp"
#include "shell/quit_signals.hpp"

namespace vellora_launcher {

namespace {

constexpr std::string_view kTarget = "vellora_launcher";
constexpr std::size_t kManifestStack = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// A standard descriptor closed at start would be taken by the next file the process opens (the
// log file, the display's connection), and the console's lines, or whatever goes to standard
// error, would be written into that file. Each closed one gets /dev/null first; the lower ones are
// open by then, so the system gives it that very number.
void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null > fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

#ifdef VELLORA_TEST_BUILD
// Test builds only: when `variable` names a FIFO, the run stops here until a test has opened it
// for writing and closed it again, so that the test can act at exactly this point (a signal
// during start-up, a copy started while this one ends).
void hold_for_test(const char* variable) {
  const char* fifo = std::getenv(variable);
  if (!fifo || !*fifo) return;
  int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[64];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
    if (n < 0 && errno != EINTR) break;
  ::close(fd);
}
#else
void hold_for_test(const char*) {}
#endif

}  // namespace

manifest::AppManifest build_manifest_on_big_stack() {
  struct Job {
    manifest::AppManifest result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        static_cast<Job*>(p)->result = manifest::build_app_manifest();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

void on_run_event(shell::Application& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::WindowDestroyed) return;
  if (event.label != "main" && event.label != "splash_window") return;
  // A notice for whoever watches the console; it is not a log line.
  std::fputs("The application is exiting...\n", stdout);
  std::fflush(stdout);
  app.exit(0);
}

void finish(int code) {
  hold_for_test("VELLORA_TEST_HOLD_EXIT");
  logging::info(kTarget, "Application exited with code: " + std::to_string(code));
  if (!logging::drain(std::chrono::seconds(5)))
    std::fputs("The log writer did not finish within 5 seconds; the last lines may be missing from Vellora.log\n",
               stderr);
  std::fflush(stdout);
  std::_Exit(code);
}

void run() { run_with({}); }

void run_with(const std::function<void(shell::Builder&)>& extra) {
  // 0. Before anything else is opened, and before any thread exists.
  shell::quit_signals::hold();
  hold_for_test("VELLORA_TEST_HOLD_START");
  fill_closed_standard_descriptors();
  // 1-2. The log folder, created with its parents on a first start; the data root that holds it
  // with the access list of its own (which setup_app checks again, with the log to say why not).
  auto logs = log_dir();
  std::error_code ec;
  (void)std::filesystem::status(logs, ec);
  if (ec) {
    std::error_code cec = platform::make_data_root(data_root()).failure;
    if (!cec) std::filesystem::create_directories(logs, cec);
    if (cec) die("Failed to create log directory: " + cec.message());
  }
  // 3-4. File output, writer thread and the process-wide logger.
  if (auto r = logging::install(log_dir()); !r) die(r.error());

  // 5-6. The application assembler with its registrations.
  shell::Builder builder;
  register_startup_hooks(builder);
  if (extra) extra(builder);

  // 7. The manifest, on a deep stack.
  auto manifest = build_manifest_on_big_stack();

  // 8. The application.
  auto app = builder.build(std::move(manifest));
  if (!app) die("error while building the application: " + app.error());

  // 9-10. The event loop.
  int code = app.value()->run(on_run_event);
  // 11-12.
  finish(code);
}

}  // namespace vellora_launcher
