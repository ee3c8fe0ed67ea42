/*
 * Passes events to native listeners one delivery at a time. The first thread to call deliver()
 * takes the turn and runs drain(), which pops events and hands them to run_one(); later calls only
 * queue and return. The listener list and the queues have separate mutexes that are never held
 * together. Neither is held while a handler runs, so a listener may itself listen, unlisten or
 * emit.
 */
#include "shell/event_bus.hpp"

#include <exception>

#include "logging/log_output.hpp"
#include "shell/runtime.hpp"

namespace vellora_launcher::shell {

namespace {
constexpr std::string_view kTarget = "vellora_launcher::shell";
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string invalid_event_name_text(std::string_view name) {
  return "Invalid event name '" + std::string(name) +
         "': only alphanumeric characters, `-`, `/`, `:` and `_` are permitted";
}

std::uint64_t EventBus::listen(std::string event, std::string label, NativeHandler handler) {
  auto id = st_->next_id++;
  std::lock_guard lock(st_->listeners_mu);
  st_->listeners.push_back(
      {id, std::move(event), std::move(label), std::make_shared<NativeHandler>(std::move(handler))});
  return id;
}

void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(st_->listeners_mu);
  // A delivery that has already copied this handler may still call it after this returns.
  std::erase_if(st_->listeners, [id](const Listener& l) { return l.id == id; });
}

void EventBus::run_one(State& st, const Pending& p) {
  // Shared copies keep each handler alive without the lock; a listener added from here on misses
  // this event.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<NativeHandler>>> matching;
  {
    std::lock_guard lock(st.listeners_mu);
    for (const auto& l : st.listeners)
      if (l.event == p.event && (!p.target || l.label == *p.target)) matching.emplace_back(l.id, l.handler);
  }
  for (auto& [id, handler] : matching) {
    try {
      (*handler)(Event{id, p.event, p.payload});
    } catch (const std::exception& e) {
      // A listener that throws must not stop the ones after it, nor the queue.
      logging::error(kTarget, "A listener of '" + p.event + "' failed: " + e.what());
    } catch (...) {
      logging::error(kTarget, "A listener of '" + p.event + "' failed");
    }
  }
}

void EventBus::drain(const std::shared_ptr<State>& st, std::unique_lock<std::mutex>& q) {
  while (!st->own.empty()) {
    Pending next = std::move(st->own.front());
    st->own.pop_front();
    // The mutex is not recursive, so a listener that emits would deadlock if it were still held.
    q.unlock();
    run_one(*st, next);
    q.lock();
  }
  if (st->foreign.empty()) {
    st->delivering = false;
    st->deliverer = {};
    return;
  }
  // Still one delivery at a time: the worker takes over the turn before anyone else can.
  st->deliverer = {};
  // `delivering` stays true and no running thread matches the cleared id, so emits before the
  // worker starts join `foreign`.
  spawn("event delivery", [st] {
    std::unique_lock q2(st->queue_mu);
    st->deliverer = std::this_thread::get_id();
    st->own = std::move(st->foreign);
    st->foreign.clear();
    drain(st, q2);
  });
}

void EventBus::deliver(std::string event, nlohmann::ordered_json payload, std::optional<std::string> target) {
  std::unique_lock q(st_->queue_mu);
  Pending p{std::move(event), std::move(payload), std::move(target)};
  if (st_->delivering) {
    // If A's listener for e1 emits e2 after B emitted e3, A still delivers e1, e2, and the worker
    // e3.
    if (st_->deliverer == std::this_thread::get_id()) st_->own.push_back(std::move(p));
    else st_->foreign.push_back(std::move(p));
    return;
  }
  st_->delivering = true;
  st_->deliverer = std::this_thread::get_id();
  st_->own.push_back(std::move(p));
  drain(st_, q);
}

}  // namespace vellora_launcher::shell
