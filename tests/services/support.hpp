// Test fixtures shared by the service tests: a test certificate authority made with the openssl
// command and trusted by this process only, a local HTTPS server, a recording channel and a way
// to call a service handler and wait for its one reply.
#pragma once

#include "common/temp_dir.hpp"
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/service.hpp"

namespace svc_test {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A fresh temporary folder, removed with the object.
using vellora_test::TempDir;

// Runs a command line through the shell; fails the test when it does not exit 0.
void run_or_fail(const std::string& command);

// A CA and a server certificate for 127.0.0.1, made for this run. trust() points
// VELLORA_TEST_CA_FILE at the CA, which test builds of the services honour.
struct TestCa {
  explicit TestCa(const fs::path& dir, const std::string& name = "ca");
  void trust() const;
  fs::path ca, cert, key;
};

// An HTTPS server on 127.0.0.1 and a free port, serving from its own thread.
class HttpsServer {
 public:
  explicit HttpsServer(const TestCa& ca);
  ~HttpsServer();
  httplib::SSLServer& server() { return server_; }
  void start();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

// A forwarding proxy on 127.0.0.1 that answers CONNECT as a real HTTPS proxy does ("200
// Connection established", then the bytes both ways). It tunnels every CONNECT to 127.0.0.1 on
// the port the request names.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_; }

 private:
  void serve(int client);
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> tunnels_{0};
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;  // every socket a tunnel uses, shut down when the proxy stops
  std::vector<std::thread> tunnels_threads_;
};

// Sets an environment variable (or removes it, for nullopt) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A channel that keeps every message.
class RecordingChannel : public vellora_launcher::shell::Channel {
 public:
  void send(json message) override;
  std::vector<json> messages();
  // Waits until `pred(messages)` holds; false after `limit` (a guard against a hang, not a timing).
  bool wait_for(const std::function<bool(const std::vector<json>&)>& pred,
                std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> messages_;
};

// A context whose channel opener hands out `channel` for any {"__channel__": id}.
vellora_launcher::shell::InvokeContext context(std::shared_ptr<RecordingChannel> channel = nullptr,
                                               std::string window = "main");

// Calls `handler` and waits for its reply.
vellora::Result<json> call(const vellora_launcher::shell::ServiceHandler& handler,
                           vellora_launcher::shell::InvokeContext& ctx, const std::string& command,
                           const json& args);

// The bytes of a body streamed as {"data": <base64>} ... {"end": true}; "" plus a failure when the
// messages are not of that form.
std::string body_of(const std::vector<json>& messages);

std::string read_file(const fs::path& p);
void write_file(const fs::path& p, const std::string& bytes);

}  // namespace svc_test
