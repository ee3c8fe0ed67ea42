/*
 * Gives the service tests local peers to talk to and a synchronous way to call asynchronous
 * handlers. TestCa has the openssl command write a CA and a server certificate, HttpsServer serves
 * with that certificate, and ConnectProxy tunnels to loopback ports, one thread per connection. A
 * handler gets its channel from the opener that context() builds; call() blocks until the reply
 * arrives, while streamed messages collect in RecordingChannel for body_of() to decode. Both
 * servers run background threads that their destructors stop and join.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/services/common.hpp"

namespace svc_test {

// Returns void because gtest's ASSERT macros need it; a failure leaves this function but does not
// stop the caller.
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

// Changes the environment of the whole process, replacing any earlier value, and nothing here
// restores it.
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
  // Stop comes first, since the thread returns only once listening ends. The thread is not
  // joinable if start() never ran or its bind failed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

namespace {

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return; otherwise SIGPIPE could end the test process.
bool send_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener_, 16), 0);
  // The address was bound with port 0, so the kernel picked a free port and getsockname() is
  // needed to learn it.
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 || stopping_) {
        // A client accepted during shutdown is not in open_ yet, so it has to be closed here.
        if (client >= 0) ::close(client);
        return;
      }
      std::lock_guard lock(mu_);
      open_.push_back(client);
      tunnels_threads_.emplace_back([this, client] { serve(client); });
    }
  });
}

ConnectProxy::~ConnectProxy() {
  // Set before the shutdown that wakes accept4(). Once the acceptor is joined, no new tunnel
  // threads can appear.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so the joins run without mu_, which serve() may still need to
    // record its upstream socket. Descriptors are closed only after the joins, so no thread can
    // use a number that has been reused.
    threads.swap(tunnels_threads_);
  }
  for (auto& t : threads) t.join();
  for (int fd : open_) ::close(fd);
}

// Runs on its own thread for one client. Returning closes neither socket: open_ holds the
// descriptors until the destructor closes them.
void ConnectProxy::serve(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // "CONNECT host:port HTTP/1.1": only the port matters, every tunnel ends on 127.0.0.1.
  auto line_end = head.find("\r\n");
  auto first = head.substr(0, line_end);
  // Searches backwards from " HTTP/". In "CONNECT localhost:443 HTTP/1.1" that text starts at
  // index 21 and the colon is at 17, so atoi() below reads from 18 and stops at the space with
  // 443.
  auto colon = first.rfind(':', first.find(" HTTP/"));
  if (first.rfind("CONNECT ", 0) != 0 || colon == std::string::npos) {
    const std::string refused = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    send_all(client, refused.data(), refused.size());
    return;
  }
  int target_port = std::atoi(first.c_str() + colon + 1);
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(target_port));
  {
    std::lock_guard lock(mu_);
    open_.push_back(upstream);
  }
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const std::string bad = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, bad.data(), bad.size());
    return;
  }
  // Counted before the 200 goes out, so a client that has seen the reply finds its tunnel in
  // tunnels().
  tunnels_++;
  // A real proxy's answer carries headers of its own; they belong to the tunnel, not the reply.
  const std::string ok = "HTTP/1.1 200 Connection established\r\nProxy-Agent: vellora-test-proxy\r\n\r\n";
  if (!send_all(client, ok.data(), ok.size())) return;
  // Whatever the client sent after the CONNECT head already belongs to the tunnel.
  auto rest = head.substr(head.find("\r\n\r\n") + 4);
  if (!rest.empty() && !send_all(upstream, rest.data(), rest.size())) return;
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; i++) {
      // Hang-ups and errors go through recv() too, which hands over remaining bytes before
      // reporting the end. The end of either direction closes both, so there are no half-open
      // tunnels.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !send_all(fds[1 - i].fd, buf, static_cast<size_t>(n))) {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
        return;
      }
    }
  }
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied into a string, as setenv() may invalidate getenv()'s pointer. An empty old_ means the
  // variable was unset, which differs from set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void RecordingChannel::send(json message) {
  {
    std::lock_guard lock(mu_);
    // The lock ends with this block, so a woken waiter does not run straight into a held mutex.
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
  // The predicate is checked before waiting, so messages that already arrived count. It runs with
  // mu_ held and must not call messages() or send() on this channel.
  return cv_.wait_for(lock, limit, [&] { return pred(messages_); });
}

vellora_launcher::shell::InvokeContext context(std::shared_ptr<RecordingChannel> channel, std::string window) {
  vellora_launcher::shell::InvokeContext ctx;
  ctx.window_label = std::move(window);
  // The lambda's shared_ptr keeps the channel alive as long as the opener. The id in the argument
  // is ignored, and with a null channel each request yields nullptr.
  ctx.channel = [channel](const json& arg) -> std::shared_ptr<vellora_launcher::shell::Channel> {
    if (!channel || !arg.is_object() || !arg.contains("__channel__")) return nullptr;
    return channel;
  };
  return ctx;
}

vellora::Result<json> call(const vellora_launcher::shell::ServiceHandler& handler,
                           vellora_launcher::shell::InvokeContext& ctx, const std::string& command,
                           const json& args) {
  // The reply callback shares ownership of the promise and flag, so a reply arriving after the
  // timeout below still has valid objects to write to.
  auto promise = std::make_shared<std::promise<vellora::Result<json>>>();
  auto future = promise->get_future();
  auto once = std::make_shared<std::once_flag>();
  handler(ctx, command, args, [promise, once](vellora::Result<json> r) {
    bool first = false;
    // Only the first reply runs the lambda. A second set_value() would throw, so a duplicate is
    // reported as a test failure and dropped.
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
      // The end marker must be last: with three messages it has to sit at index 2, where i + 1 is
      // 3.
      EXPECT_EQ(i + 1, messages.size()) << "messages after the end";
      EXPECT_EQ(m, (json{{"end", true}}));
      return out;
    }
    // The fallback "!" lies outside the base64 alphabet, whereas "" would be valid base64 for no
    // bytes and could hide a missing "data".
    auto bytes = vellora_launcher::shell::services::base64_decode(m.value("data", std::string("!")));
    EXPECT_TRUE(bytes.has_value()) << m.dump();
    if (bytes) out += *bytes;
  }
  ADD_FAILURE() << "the body never ended";
  return out;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces existing content; the stream's destructor flushes and closes the file before the
// function returns.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace svc_test
