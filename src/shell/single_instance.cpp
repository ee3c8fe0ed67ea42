#include "shell/single_instance.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "logging/log_output.hpp"

namespace vellora_launcher::shell::single_instance {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "vellora_launcher::shell";

// Messages are small; anything larger is not from a copy of ours. A copy's own message is cut to
// fit (see encode).
constexpr std::size_t kMaxMessage = 1 << 20;
// How long a peer may take over one exchange: the holder's read of a message and its answer, a
// later copy's connection, its message and the wait for the answer.
constexpr std::chrono::seconds kExchangeBound{5};
// A later copy whose message the holder did not take in time sends it once more before it gives
// up: the holder serves one peer at a time, and a silent one ahead of us takes a whole bound.
constexpr int kSends = 2;
// A holder whose exit has been asked for still writes its log and ends; a later copy waits this
// long for that end before it takes the guard.
constexpr std::chrono::seconds kEndingBound{30};
// How long the holder waits before it takes a connection again when it had no descriptor for it.
constexpr std::chrono::milliseconds kResourceRetry{100};
constexpr std::string_view kHandedOver = "ok";
constexpr std::string_view kEnding = "ending";

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

sockaddr_un address_of(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading zero byte; the name needs no file and vanishes with the process.
  std::size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return addr;
}

// The peer's process and user, as the system saw them when the connection was made.
std::optional<ucred> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

bool same_user(int fd) {
  auto cred = peer_of(fd);
  return cred && cred->uid == getuid();
}

// The user that owns the socket bound to the abstract `name` (the one that listens, or is bound
// and does not), as the system's listing of sockets shows it. None when no socket has the name
// (any more) or the listing cannot be read. Where a connection is refused there is no peer to ask
// who holds the name, and any user can bind any abstract name.
std::optional<uid_t> owner_of_name(const std::string& name) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_UNIX;
  // The connections that a listener has taken carry its name as well, but not its owner.
  ask.request.udiag_states = (1u << TCP_LISTEN) | (1u << TCP_CLOSE);
  ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof ask) {
    ::close(nl);
    return std::nullopt;
  }
  const std::string wanted = std::string(1, '\0') + name;
  std::optional<uid_t> owner;
  alignas(nlmsghdr) char buf[32768];
  for (bool done = false; !done;) {
    ssize_t n = ::recv(nl, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      auto* entry = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
      int attrs_left = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof *entry));
      bool named = false;
      std::optional<uid_t> uid;
      for (auto* a = reinterpret_cast<rtattr*>(entry + 1); RTA_OK(a, attrs_left); a = RTA_NEXT(a, attrs_left)) {
        if (a->rta_type == UNIX_DIAG_NAME)
          named = std::string_view(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)) == wanted;
        if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(std::uint32_t)) {
          std::uint32_t value;
          std::memcpy(&value, RTA_DATA(a), sizeof value);
          uid = value;
        }
      }
      if (named && uid) owner = uid;
    }
  }
  ::close(nl);
  return owner;
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::string& out, Clock::time_point deadline) {
  char buf[4096];
  while (true) {
    if (!ready(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return false;
  }
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The message within the holder's bound: the working folder and as many of the arguments as fit,
// from the first on, in their order. The compact form grows by exactly an argument's own text
// (and a comma after the first), so the size is added up without writing the message again.
std::string encode(const Message& m) {
  nlohmann::ordered_json j = {{"args", nlohmann::ordered_json::array()}, {"cwd", m.cwd}};
  std::size_t size = dump(j).size();
  for (const auto& a : m.args) {
    std::size_t more = dump(a).size() + (j["args"].empty() ? 0 : 1);
    if (size + more > kMaxMessage) break;
    j["args"].push_back(a);
    size += more;
  }
  return dump(j);
}

bool decode(const std::string& text, Message& m) {
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
    return false;
  for (const auto& a : j["args"]) {
    if (!a.is_string()) return false;
    m.args.push_back(a.get<std::string>());
  }
  m.cwd = j["cwd"].get<std::string>();
  return true;
}

void serve(int listener, const OnMessage& on_message) {
  bool short_of_resources = false;
  while (true) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) short_of_resources = false;
    if (fd < 0) {
      // A peer that went away, or a signal: the next one.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM) continue;
      // Out of descriptors or memory for a while: the copies waiting in the queue get their answer
      // once some is free again. The guard never lets go of the name for this: a later copy would
      // then start beside this one.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (!short_of_resources)
          logging::warn(kTarget, std::string("The single-instance guard cannot take a later copy's connection for now (") +
                                     std::strerror(errno) + "); it tries again");
        short_of_resources = true;
        std::this_thread::sleep_for(kResourceRetry);
        continue;
      }
      // The listener itself is unusable. A name that stays bound with nobody taking copies would
      // turn every later start away unanswered; once free, the next copy holds it.
      logging::error(kTarget, std::string("The single-instance guard stops taking later copies: ") + std::strerror(errno));
      ::close(listener);
      return;
    }
    // A slow or silent peer must not hold the guard forever.
    const auto deadline = Clock::now() + kExchangeBound;
    std::string text;
    Message m;
    // Only copies started by the same user may report themselves; and only one that is still
    // there to take the answer is reported: a copy that gave up waiting has ended on its own, or
    // sends its message once more.
    if (same_user(fd) && read_all(fd, text, deadline) && decode(text, m) &&
        !on_message(std::move(m), [&] { return write_all(fd, kHandedOver, deadline); }))
      (void)write_all(fd, kEnding, deadline);
    ::close(fd);
  }
}

// Waits until the process `pidfd` refers to has ended: all its threads gone, so its descriptors
// (the guard's name, the data folder's lock) are closed. False when it has not ended in time.
bool wait_for_end(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  const auto deadline = Clock::now() + kEndingBound;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

std::string socket_name(std::string_view identifier, std::string_view scope) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(scope)));
  return std::string(identifier) + ".single-instance." + std::to_string(getuid()) + "." + hash;
}

Outcome acquire(const std::string& name, const Message& self, OnMessage on_message, std::string* error) {
  socklen_t len = 0;
  sockaddr_un addr = address_of(name, len);
  const std::string message = encode(self);
  int unanswered = 0;
  // A few rounds cover the race in which the holder goes away between our bind and our connect,
  // and the second sending of a message that the holder did not take.
  for (int attempt = 0; attempt < 4; attempt++) {
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) break;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(listener, 8) == 0) {
      std::thread([listener, on_message = std::move(on_message)] { serve(listener, on_message); }).detach();
      return Outcome::Primary;
    }
    int bind_errno = errno;
    ::close(listener);
    if (bind_errno != EADDRINUSE) {
      if (error) *error = std::strerror(bind_errno);
      return Outcome::Unavailable;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    // A holder that takes no connection (its queue full) keeps a blocking connect waiting as long
    // as the send time-out lets it.
    timeval tv{kExchangeBound.count(), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto deadline = Clock::now() + kExchangeBound;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      // Someone else squatting on the name (another user) gets nothing of ours.
      auto holder = peer_of(fd);
      if (!holder || holder->uid != getuid()) {
        ::close(fd);
        if (error) *error = "the guard's name is held by another user";
        return Outcome::Unavailable;
      }
      // Opened before our message goes out, while the holder is certainly there: it is alive when
      // it answers, after that.
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, holder->pid, 0));
      const bool already_gone = pidfd < 0 && errno == ESRCH;
      std::string answer;
      bool answered = write_all(fd, message, deadline) && ::shutdown(fd, SHUT_WR) == 0 && read_all(fd, answer, deadline);
      ::close(fd);
      if (answered && answer == kHandedOver) {
        if (pidfd >= 0) ::close(pidfd);
        return Outcome::Forwarded;
      }
      // The holder is ending: once it has, the name is free for this copy to hold.
      if (answered && answer == kEnding) {
        logging::info(kTarget, "The running copy is ending; this copy starts once it has ended");
        bool ended = already_gone || (pidfd >= 0 && wait_for_end(pidfd));
        if (pidfd >= 0) ::close(pidfd);
        if (ended) continue;
      } else if (pidfd >= 0) {
        ::close(pidfd);
      }
      if (++unanswered == kSends) break;
      continue;
    }
    // The name is bound (our bind failed), yet the holder took no connection: its queue is full
    // (EAGAIN once the send time-out ran out; the queue holds the connections of earlier copies
    // that got no answer), or it is just going away. Either way it did not take us.
    const int connect_errno = errno;
    ::close(fd);
    if (connect_errno == EAGAIN || connect_errno == ETIMEDOUT || connect_errno == ECONNREFUSED) {
      // Unless it is another user's socket that has the name: nothing of ours is behind it.
      if (auto owner = owner_of_name(name); owner && *owner != getuid()) {
        if (error) *error = "the guard's name is held by another user";
        return Outcome::Unavailable;
      }
      if (++unanswered == kSends) break;
      continue;
    }
    errno = connect_errno;
  }
  // A copy of ours holds the guard: whatever keeps it from answering, this copy does not run beside it.
  if (unanswered > 0) {
    if (error)
      *error = "the running copy did not take this copy's arguments (no answer within " +
               std::to_string(kExchangeBound.count()) + " s, " + std::to_string(unanswered) + " times)";
    return Outcome::Unanswered;
  }
  if (error && error->empty()) *error = std::strerror(errno);
  return Outcome::Unavailable;
}

Message own_message() {
  Message m;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  bool first = true;
  while (pos < all.size()) {
    auto end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    if (!first) m.args.push_back(all.substr(pos, end - pos));
    first = false;
    pos = end + 1;
  }
  std::string cwd(4096, '\0');
  if (::getcwd(cwd.data(), cwd.size())) m.cwd = cwd.c_str();
  return m;
}

}  // namespace vellora_launcher::shell::single_instance
