// A loopback listener that accepts connections and never answers: it reads nothing and sends
// nothing, so a client's connection is made but neither an HTTP answer nor a TLS handshake ever
// comes, as with a server that hangs. Connections stay open until the object goes, or until a
// guard of 100 seconds against a hang lets them go (gave_up() then says so).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vl_test {

class SilentListener {
 public:
  SilentListener() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ == kNoSocket || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0)
      return;
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != kNoSocket) close_socket(listener_);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }

  // 0 when the listener could not be set up.
  int port() const { return port_; }
  // "<scheme>://127.0.0.1:<port><path>"
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // Whether the guard ran out and the connections were closed from this side.
  bool gave_up() const { return gave_up_; }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNoSocket = INVALID_SOCKET;
  static void close_socket(Socket s) { ::closesocket(s); }
#else
  using Socket = int;
  static constexpr Socket kNoSocket = -1;
  static void close_socket(Socket s) { ::close(s); }
#endif

  void serve() {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    std::vector<Socket> open;
    while (!stopping_ && std::chrono::steady_clock::now() < guard) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval wait{0, 20 * 1000};
      if (::select(static_cast<int>(listener_) + 1, &ready, nullptr, nullptr, &wait) <= 0) continue;
      Socket s = ::accept(listener_, nullptr, nullptr);
      if (s == kNoSocket) continue;
      open.push_back(s);
      accepted_++;
    }
    if (!stopping_) gave_up_ = true;
    for (Socket s : open) close_socket(s);
  }

  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stopping_{false}, gave_up_{false};
  std::thread thread_;
};

}  // namespace vl_test
