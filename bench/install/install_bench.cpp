// Two roles for the install benchmark:
//   install_bench serve <file>            serves the file at /<name> on a loopback port (printed
//                                         on the first line), streamed from disk, until killed
//   install_bench <url> <ProgramData>     installs it through install_app into a fresh
//                                         ProgramData; prints seconds, peak RSS (KiB), events
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmd/commands.hpp"
#include "counting_sink.hpp"

using vellora_bench::CountingSink;

int serve(const char* file) {
  int fd = ::open(file, O_RDONLY);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 1;
  // The route is the last path component: "/tmp/a/pkg.zip" is served at "/pkg.zip", and a bare
  // "pkg.zip" at the same address.
  const std::string name = std::string("/") + (std::strrchr(file, '/') ? std::strrchr(file, '/') + 1 : file);
  httplib::Server svr;
  // Capturing by reference holds because listen_after_bind blocks below, keeping st and fd alive
  // while requests are answered.
  svr.Get(name, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(static_cast<size_t>(st.st_size), "application/zip",
                             [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                               // One 1 MiB buffer per server thread, reused between calls, so
                               // concurrent downloads never share one and memory stays flat
                               // whatever the file's size.
                               static thread_local std::string buf(1 << 20, '\0');
                               // httplib calls again with an advanced offset until the announced
                               // size is sent: 2.5 MiB takes at least three reads. pread leaves
                               // the descriptor's position alone, so requests can share fd.
                               ssize_t n = ::pread(fd, buf.data(), std::min(length, buf.size()), static_cast<off_t>(offset));
                               // Zero means the file has shrunk since fstat; returning false
                               // aborts the response.
                               if (n <= 0) return false;
                               sink.write(buf.data(), static_cast<size_t>(n));
                               return true;
                             });
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  // Piped stdout is block-buffered, and listening does not return, so without the flush the port
  // would not reach the reader.
  std::fflush(stdout);
  svr.listen_after_bind();
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <ProgramData folder>\n", argv[0]);
    return 2;
  }
  ::setenv("ProgramData", argv[2], 1);
  if (auto r = vellora_launcher::cmd::write_default_config(); !r) {
    std::fprintf(stderr, "write_default_config: %s\n", r.error().c_str());
    return 1;
  }
  CountingSink sink;
  // The clock starts after the configuration is written, leaving that setup out of the seconds.
  auto start = std::chrono::steady_clock::now();
  auto r = vellora_launcher::cmd::install_app(sink, argv[1], "Kestril", "1.0.0", std::nullopt);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "install_app: %s\n", r.error().c_str());
    return 1;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld %ld\n", secs, ru.ru_maxrss, sink.events);
  return 0;
}
