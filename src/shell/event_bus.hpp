// The native half of the shell's events: listeners registered by native code on a window, and the
// rule by which they are delivered. Deliveries run one at a time and no emit ever waits for one:
// - an emit while nothing is being delivered is delivered at once on the emitting thread;
// - an emit from inside a listener is queued and delivered after that listener, on its thread;
// - an emit from another thread while a delivery runs is queued too, and once the delivering
//   thread has done its own events a runtime worker delivers it. The delivering thread may hold a
//   lock of its caller (the migration emits while it holds the configuration lock) and a listener
//   may wait for the loop thread; taking on other threads' events there could deadlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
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
  nlohmann::ordered_json payload;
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
  void deliver(std::string event, nlohmann::ordered_json payload, std::optional<std::string> target = std::nullopt);

 private:
  struct Listener {
    std::uint64_t id;
    std::string event;
    std::string label;
    std::shared_ptr<NativeHandler> handler;
  };
  struct Pending {
    std::string event;
    nlohmann::ordered_json payload;
    std::optional<std::string> target;
  };

  struct State {
    std::mutex listeners_mu;
    std::vector<Listener> listeners;
    std::atomic<std::uint64_t> next_id{1};

    std::mutex queue_mu;
    std::deque<Pending> own;      // the delivering thread's events
    std::deque<Pending> foreign;  // other threads' events, for the next deliverer
    bool delivering = false;
    std::thread::id deliverer;
  };
  static void run_one(State& st, const Pending& p);
  // Delivers `own` to its end, then hands the foreign events on or stops. Called with queue_mu held.
  static void drain(const std::shared_ptr<State>& st, std::unique_lock<std::mutex>& q);

  // Shared with the worker that may carry on a delivery after this object's owner is done.
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace vellora_launcher::shell
