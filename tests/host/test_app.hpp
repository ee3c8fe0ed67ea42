// An application handle for the host's listeners without a display: the shell's real event bus for
// native listeners, windows that are only labels with a visible flag, and a record of every emit
// and window operation in the order they happened.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "manifest/manifest.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_bus.hpp"

namespace vellora_test {

namespace shell = vellora_launcher::shell;

// Each window operation runs through op, which checks the label, then the set of labels told to
// fail, then sets the flag and appends a line to ops_. Emits append their line first and then
// deliver on the bus. mu_ guards visible_ and ops_, and cv_ wakes wait_for when a line arrives, so
// a test thread can follow work done on another thread. The fail sets and state_ are used without
// that lock, so fill them before other threads use the handle.
class TestApp final : public shell::AppHandle {
 public:
  // Windows start hidden. A label left out here is unknown: has_window answers false and op
  // returns an error.
  explicit TestApp(std::set<std::string> labels = {"splash_window", "migration_window", "main"}) {
    for (auto& l : labels) visible_[l] = false;
    manifest_.package_info.name = "Vellora";
  }

  std::set<std::string> fail_hide;  // labels whose hide fails
  std::set<std::string> fail_show;

  vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    // A refused name returns before record, so it leaves no line and reaches no listener.
    if (!shell::is_valid_event_name(event)) return vellora::Err(shell::invalid_event_name_text(event));
    // Recorded before delivery, so whatever a handler records while deliver runs comes after its
    // emit. record has released mu_ by then, so the handler can call back into this handle.
    record("emit " + std::string(event));
    bus_.deliver(std::string(event), payload);
    return vellora::Ok();
  }
  vellora::Result<void> emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override {
    record("emit_to " + std::string(label) + " " + std::string(event));
    bus_.deliver(std::string(event), payload, std::string(label));
    return vellora::Ok();
  }
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    return visible_.count(std::string(label)) > 0;
  }
  vellora::Result<void> show_window(std::string_view label) override { return op("show", label, fail_show, true); }
  vellora::Result<void> hide_window(std::string_view label) override { return op("hide", label, fail_hide, false); }
  // With no failing labels and no flag value, focus fails for an unknown label alone and leaves
  // visibility as it was.
  vellora::Result<void> focus_window(std::string_view label) override { return op("focus", label, {}, std::nullopt); }
  std::uint64_t listen(std::string_view label, std::string event, shell::NativeHandler handler) override {
    // Must come before the return, which moves event away.
    record("listen " + std::string(label) + " " + event);
    return bus_.listen(std::move(event), std::string(label), std::move(handler));
  }
  const vellora_launcher::manifest::AppManifest& manifest() const override { return manifest_; }
  std::shared_ptr<void> state(std::type_index type) override {
    auto it = state_.find(type);
    return it == state_.end() ? nullptr : it->second;
  }
  using AppHandle::state;

  template <class T>
  void manage(std::shared_ptr<T> s) {
    // Keyed by the static type T; managing the same type again replaces the earlier object.
    state_[std::type_index(typeid(T))] = std::move(s);
  }

  std::vector<std::string> ops() {
    std::lock_guard lock(mu_);
    return ops_;
  }
  int count(const std::string& op) {
    std::lock_guard lock(mu_);
    int n = 0;
    // Whole lines are compared, so "hide main" does not count "hide main failed".
    for (auto& o : ops_) n += o == op;
    return n;
  }
  bool visible(const std::string& label) {
    std::lock_guard lock(mu_);
    return visible_[label];
  }
  // Waits until `op` has been recorded (the migration runs on a thread of its own).
  void wait_for(const std::string& op) {
    std::unique_lock lock(mu_);
    // The predicate scans the whole history, so a line recorded before the call returns at once.
    // There is no timeout.
    cv_.wait(lock, [&] {
      for (auto& o : ops_)
        if (o == op) return true;
      return false;
    });
  }

 private:
  void record(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
    cv_.notify_all();
  }
  vellora::Result<void> op(const char* what, std::string_view label, const std::set<std::string>& failing,
                           std::optional<bool> visible) {
    std::string l(label);
    {
      std::lock_guard lock(mu_);
      // An unknown label returns without a line in ops_.
      if (!visible_.count(l)) return vellora::Err("window '" + l + "' not found");
    }
    if (failing.count(l)) {
      record(std::string(what) + " " + l + " failed");
      return vellora::Err("the window system refused to " + std::string(what) + " '" + l + "'");
    }
    {
      std::lock_guard lock(mu_);
      // Set before the line is recorded, so a thread woken by "show main" already sees the window
      // as visible.
      if (visible) visible_[l] = *visible;
    }
    record(std::string(what) + " " + l);
    return vellora::Ok();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, bool> visible_;
  std::vector<std::string> ops_;
  shell::EventBus bus_;
  vellora_launcher::manifest::AppManifest manifest_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace vellora_test
