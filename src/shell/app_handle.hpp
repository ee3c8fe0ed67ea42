// What the host's listeners and commands hold of the running application: broadcast emits, window
// operations by label, native listeners on a window, the manifest and the managed state. Every
// operation may be called from any thread; window operations are carried out on the loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "manifest/manifest.hpp"
#include "shell/event_bus.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::shell {

class AppHandle : public EventSink {
 public:
  // Only to the page of window `label` and to the native listeners registered on it.
  virtual vellora::Result<void> emit_to(std::string_view label, std::string_view event,
                                        const nlohmann::ordered_json& payload) = 0;

  // Each fails when no window has that label (any more).
  virtual vellora::Result<void> show_window(std::string_view label) = 0;
  virtual vellora::Result<void> hide_window(std::string_view label) = 0;
  virtual vellora::Result<void> focus_window(std::string_view label) = 0;

  // A native listener on window `label`; it hears every broadcast of `event`.
  virtual std::uint64_t listen(std::string_view label, std::string event, NativeHandler handler) = 0;

  virtual const manifest::AppManifest& manifest() const = 0;

  // Managed state registered on the builder, by type; nullptr when none was registered.
  virtual std::shared_ptr<void> state(std::type_index type) = 0;
  template <class T>
  std::shared_ptr<T> state() {
    return std::static_pointer_cast<T>(state(std::type_index(typeid(T))));
  }
};

}  // namespace vellora_launcher::shell
