// The native half of the shell's events: listeners registered by native code on a window, and the
// rule by which they are delivered. Deliveries run one at a time; an emit made while a delivery
// runs (from inside a listener, or from another thread) is queued and delivered after it by the
// thread that is already delivering, so an emit never waits for another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellora_launcher::shell {

struct Event {
  std::uint64_t id;  // the listener's id
  std::string name;
  nlohmann::json payload;
};

using NativeHandler = std::function<void(const Event&)>;

// Letters, digits, "-", "/", ":" and "_"; never empty.
bool is_valid_event_name(std::string_view name);
// The error text of an emit or listen with a name that breaks that rule.
std::string invalid_event_name_text(std::string_view name);

class EventBus {
 public:
  // Registers `handler` for `event` on the window `label`. Any thread.
  std::uint64_t listen(std::string event, std::string label, NativeHandler handler);
  void unlisten(std::uint64_t id);

  // Delivers `event` to its native listeners: all of them, or with `target` only those registered
  // on that window. Any thread; returns once this thread has nothing left to deliver.
  void deliver(std::string event, nlohmann::json payload, std::optional<std::string> target = std::nullopt);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string label;
    std::shared_ptr<NativeHandler> handler;
  };
  struct Pending {
    std::string event;
    nlohmann::json payload;
    std::optional<std::string> target;
  };

  std::mutex listeners_mu_;
  std::vector<Listener> listeners_;
  std::atomic<std::uint64_t> next_id_{1};

  std::mutex queue_mu_;
  std::deque<Pending> pending_;
  bool delivering_ = false;
};

}  // namespace vellora_launcher::shell
