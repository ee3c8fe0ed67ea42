// The event sink of the benchmarks that run a command without windows: every event is counted,
// none goes anywhere, so what is measured is the work and not a page.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/events.hpp"

namespace vellora_bench {

class CountingSink : public vellora_launcher::shell::EventSink {
 public:
  vellora::Result<void> emit(std::string_view, const nlohmann::ordered_json&) override {
    events++;
    return vellora::Ok();
  }
  bool has_window(std::string_view) override { return true; }
  long events = 0;
};

}  // namespace vellora_bench
