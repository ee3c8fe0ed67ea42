#include "support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/services/common.hpp"

namespace svc_test {

void run_or_fail(const std::string& command) {
  int rc = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(rc, 0) << command;
}

TestCa::TestCa(const fs::path& dir, const std::string& name) {
  ca = dir / (name + ".pem");
  auto ca_key = dir / (name + ".key");
  cert = dir / (name + "-server.pem");
  key = dir / (name + "-server.key");
  auto csr = dir / (name + "-server.csr");
  auto ext = dir / (name + "-server.ext");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  run_or_fail("openssl req -x509" + ec + "-keyout '" + ca_key.string() + "' -out '" + ca.string() +
              "' -days 2 -subj '/CN=Vellora services test CA " + name +
              "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run_or_fail("openssl req -new" + ec + "-keyout '" + key.string() + "' -out '" + csr.string() +
              "' -subj /CN=127.0.0.1");
  write_file(ext,
             "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
  run_or_fail("openssl x509 -req -in '" + csr.string() + "' -CA '" + ca.string() + "' -CAkey '" + ca_key.string() +
              "' -CAcreateserial -out '" + cert.string() + "' -days 2 -extfile '" + ext.string() + "'");
}

void TestCa::trust() const { setenv("VELLORA_TEST_CA_FILE", ca.c_str(), 1); }

HttpsServer::HttpsServer(const TestCa& ca) : server_(ca.cert.c_str(), ca.key.c_str()) {}

void HttpsServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a server that is already accepting.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void RecordingChannel::send(json message) {
  {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
  }
  cv_.notify_all();
}

std::vector<json> RecordingChannel::messages() {
  std::lock_guard lock(mu_);
  return messages_;
}

bool RecordingChannel::wait_for(const std::function<bool(const std::vector<json>&)>& pred,
                                std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return pred(messages_); });
}

vellora_launcher::shell::InvokeContext context(std::shared_ptr<RecordingChannel> channel, std::string window) {
  vellora_launcher::shell::InvokeContext ctx;
  ctx.window_label = std::move(window);
  ctx.channel = [channel](const json& arg) -> std::shared_ptr<vellora_launcher::shell::Channel> {
    if (!channel || !arg.is_object() || !arg.contains("__channel__")) return nullptr;
    return channel;
  };
  return ctx;
}

vellora::Result<json> call(const vellora_launcher::shell::ServiceHandler& handler,
                           vellora_launcher::shell::InvokeContext& ctx, const std::string& command,
                           const json& args) {
  auto promise = std::make_shared<std::promise<vellora::Result<json>>>();
  auto future = promise->get_future();
  auto once = std::make_shared<std::once_flag>();
  handler(ctx, command, args, [promise, once](vellora::Result<json> r) {
    bool first = false;
    std::call_once(*once, [&] { first = true; });
    EXPECT_TRUE(first) << "a reply was sent twice";
    if (first) promise->set_value(std::move(r));
  });
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << command << " never replied";
    return vellora::Err("no reply");
  }
  return future.get();
}

std::string body_of(const std::vector<json>& messages) {
  std::string out;
  for (size_t i = 0; i < messages.size(); i++) {
    const auto& m = messages[i];
    if (m.contains("end")) {
      EXPECT_EQ(i + 1, messages.size()) << "messages after the end";
      EXPECT_EQ(m, (json{{"end", true}}));
      return out;
    }
    auto bytes = vellora_launcher::shell::services::base64_decode(m.value("data", std::string("!")));
    EXPECT_TRUE(bytes.has_value()) << m.dump();
    if (bytes) out += *bytes;
  }
  ADD_FAILURE() << "the body never ended";
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace svc_test
