// Any bytes as config.json: the strict reader either refuses them with a positioned error or gives
// a configuration whose written form reads back to the same configuration, and the debug texts
// of whatever was read are built without fault.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/config.hpp"
#include "cmd/config_reader.hpp"

using namespace vellora_launcher::cmd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_configuration(text);
  if (!parsed) {
    // Every refusal says where the reader stopped.
    if (parsed.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  const Configuration& config = parsed.value();
  (void)configuration_debug_text(config);
  (void)apps_debug_text(config.apps);
  (void)debug_quoted(text);
  // What the writer stores must be what the reader takes back: anything else loses the user's
  // settings at the next start.
  for (const std::string& written : {pretty_text(config), compact_text(config)}) {
    auto again = parse_configuration(written);
    if (!again || !(again.value() == config)) std::abort();
  }
  return 0;
}
