#include "manifest/page_settings.hpp"

#include "manifest/page_settings_text.hpp"

namespace vellora_launcher::manifest {

const nlohmann::ordered_json& page_settings() {
  // The configure step has already refused a file that is not one JSON object.
  static const nlohmann::ordered_json settings = [] {
    auto parsed = nlohmann::ordered_json::parse(deployment::kPageSettings, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::ordered_json::object();
  }();
  return settings;
}

}  // namespace vellora_launcher::manifest
