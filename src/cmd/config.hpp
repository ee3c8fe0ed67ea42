// The configuration records kept in config.json, their debug texts and their written forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellora_launcher::cmd {

// The maker's three applications, in the order every walk over them uses.
enum class AppName : std::uint8_t { Kestril = 0, Lumivar = 1, Brontesk = 2 };

// Kestril, Lumivar, Brontesk.
std::vector<AppName> valid_apps();
// "Kestril", "Lumivar", "Brontesk".
std::string app_name_text(AppName name);
// The AppName whose text form is exactly `text` (case-sensitive).
std::optional<AppName> app_name_from_text(std::string_view text);

struct App {
  std::string name;
  std::string path;
  std::string version;
  bool operator==(const App&) const = default;
};

struct Credentials {
  std::string access_token;
  std::string id_token;
  std::uint64_t expiry_time = 0;
  bool operator==(const Credentials&) const = default;
};

struct Configuration {
  std::vector<App> apps;
  std::string data_path;
  std::string environment;
  Credentials credentials;
  std::optional<std::int64_t> authtimeout;
  bool operator==(const Configuration&) const = default;
};

// The default configuration: no apps, data_path <data root>/domains, "production", signed out,
// authtimeout 0.
Configuration default_configuration();

// The multi-line debug text that log lines show; both tokens always read "<..removed...>".
std::string configuration_debug_text(const Configuration& config);
// The one-line debug text of a list of apps: [App { name: "..", path: "..", version: ".." }, ...].
std::string apps_debug_text(const std::vector<App>& apps);
// A text in double quotes with quote, backslash and control characters escaped (debug form).
std::string debug_quoted(std::string_view text);

// The JSON value of a configuration, keys in field order.
nlohmann::ordered_json to_json(const Configuration& config);
// config.json's written form: two-space indent, no final line feed.
std::string pretty_text(const Configuration& config);
// The read_config reply's form: no whitespace between tokens.
std::string compact_text(const Configuration& config);

}  // namespace vellora_launcher::cmd
