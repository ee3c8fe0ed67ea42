#include "shell/event_bus.hpp"

#include <exception>

#include "host/log_output.hpp"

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
  auto id = next_id_++;
  std::lock_guard lock(listeners_mu_);
  listeners_.push_back({id, std::move(event), std::move(label), std::make_shared<NativeHandler>(std::move(handler))});
  return id;
}

void EventBus::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mu_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void EventBus::deliver(std::string event, nlohmann::json payload, std::optional<std::string> target) {
  std::unique_lock q(queue_mu_);
  pending_.push_back({std::move(event), std::move(payload), std::move(target)});
  // Someone is delivering already (this thread from inside a listener, or another one): it takes
  // this event in turn once the running delivery has ended.
  if (delivering_) return;
  delivering_ = true;
  while (!pending_.empty()) {
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    q.unlock();

    std::vector<std::pair<std::uint64_t, std::shared_ptr<NativeHandler>>> matching;
    {
      std::lock_guard lock(listeners_mu_);
      for (const auto& l : listeners_)
        if (l.event == next.event && (!next.target || l.label == *next.target)) matching.emplace_back(l.id, l.handler);
    }
    for (auto& [id, handler] : matching) {
      try {
        (*handler)(Event{id, next.event, next.payload});
      } catch (const std::exception& e) {
        // A listener that throws must not stop the ones after it, nor the queue.
        logging::error(kTarget, "A listener of '" + next.event + "' failed: " + e.what());
      } catch (...) {
        logging::error(kTarget, "A listener of '" + next.event + "' failed");
      }
    }
    q.lock();
  }
  delivering_ = false;
}

}  // namespace vellora_launcher::shell
