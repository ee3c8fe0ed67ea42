// Small helpers shared by the platform services.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellora_launcher::shell::services {

inline constexpr std::string_view kTarget = "vellora_launcher::shell::services";

// The answer of a granted command that this build has no implementation for.
inline std::string not_supported(std::string_view service, std::string_view command) {
  return "plugin:" + std::string(service) + "|" + std::string(command) + " is not supported on this platform";
}

// Argument readers: nullopt when the member is missing or of another type.
std::optional<std::string> arg_string(const nlohmann::ordered_json& args, std::string_view name);
std::optional<std::uint64_t> arg_u64(const nlohmann::ordered_json& args, std::string_view name);
std::optional<std::int64_t> arg_i64(const nlohmann::ordered_json& args, std::string_view name);

// The error text of a missing or mistyped argument, e.g. "invalid args `rid` for command `fetch_send`".
std::string invalid_arg(std::string_view command, std::string_view name);

}  // namespace vellora_launcher::shell::services

namespace vellora_launcher::shell::services {

// Standard base64 with padding, as the pages' client reads and writes it.
std::string base64_encode(std::string_view bytes);
// nullopt when the text is not standard base64 (padding optional, no white space).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vellora_launcher::shell::services
