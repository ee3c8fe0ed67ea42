// What native code needs of the shell to talk to the pages: broadcast an event and ask whether a
// window exists. Any thread. The application implements it; tests may record emits with their own.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vellora_launcher::shell {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Broadcast: first to the page listeners of `event` in every window, then to every native
  // listener of that name. Never blocks waiting for the main thread, so it may be called while
  // holding a lock that the main thread can wait for. Fails on an invalid event name.
  virtual vellora::Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Whether a window with exactly this label exists.
  virtual bool has_window(std::string_view label) = 0;
};

}  // namespace vellora_launcher::shell
