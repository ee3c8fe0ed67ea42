// A plain-HTTP server on a loopback address for the tests, on a free port: routes are added to
// server() before start(), and the object stops the server and joins its thread when it goes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace vl_test {

class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::string host = "127.0.0.1") : host_(std::move(host)) {}
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server& server() { return server_; }

  // Binds and serves; returns when the server accepts (stop() reaches only a running server).
  int start() {
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }

 private:
  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A server that stalls part way: serve() answers with a head that announces all of `body`, sends
// its first `sent` bytes and then nothing more until release() (or a guard of two minutes against
// a hang). Owners release it before their server stops.
class StallingBody {
 public:
  void serve(httplib::Response& res, std::string body, size_t sent) {
    const size_t length = body.size();
    res.set_content_provider(length, "application/octet-stream",
                             [this, body = std::move(body), sent](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(body.data(), sent);
                               stalling_ = true;
                               const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
                               while (!released_ && std::chrono::steady_clock::now() < guard)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               stalling_ = false;
                               return false;
                             });
  }
  // Whether a response is holding back the rest of its body just now.
  bool stalling() const { return stalling_; }
  void release() { released_ = true; }

 private:
  std::atomic<bool> stalling_{false}, released_{false};
};

// `s` percent-encoded for a query value: everything but RFC 3986's unreserved characters.
inline std::string query_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace vl_test
