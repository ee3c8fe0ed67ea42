/*
 * Turns configuration records into text: JSON for config.json and for the read_config reply, and a
 * debug form for log lines. Both JSON writers go through to_json, so they differ only in
 * whitespace, while the debug form replaces the tokens. It also supplies the default record and
 * the mapping between application names and their enum values.
 */
#include "cmd/config.hpp"

#include "common/utf8_path.hpp"
#include "logging/log_output.hpp"
#include "paths/paths.hpp"

namespace vellora_launcher::cmd {

std::vector<AppName> valid_apps() { return {AppName::Kestril, AppName::Lumivar, AppName::Brontesk}; }

std::string app_name_text(AppName name) {
  switch (name) {
    case AppName::Kestril: return "Kestril";
    case AppName::Lumivar: return "Lumivar";
    case AppName::Brontesk: return "Brontesk";
  }
  return "";
}

// Searches valid_apps(), so an enumerator missing from that list would not be recognised even if
// app_name_text knew it.
std::optional<AppName> app_name_from_text(std::string_view text) {
  for (AppName a : valid_apps())
    if (app_name_text(a) == text) return a;
  return std::nullopt;
}

namespace {

// Replaces every byte sequence that is not UTF-8 by U+FFFD, one replacement per bad byte run.
std::string lossy_utf8(const std::string& s) {
  if (is_valid_utf8(s)) return s;
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the expected length, 0 for a byte that cannot start a sequence: 0x41
    // gives 1, 0xC3 gives 2, 0x80 gives 0.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len && i + len <= s.size() && is_valid_utf8(std::string_view(s).substr(i, len))) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over, so a good character after a bad lead byte survives: C3 41
      // becomes U+FFFD followed by "A".
      i++;
    }
  }
  return out;
}


}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  logging::append_debug_text(out, text);
  return out;
}

Configuration default_configuration() {
  Configuration c;
  // A folder name on Linux need not be UTF-8, but this text ends up in JSON, which must be.
  c.data_path = lossy_utf8(vellora::path_to_utf8(join_path(data_root(), "domains")));
  c.environment = "production";
  // Zero is a value that is present, not an absent one: it is written as 0 and shown as Some(0),
  // where nullopt gives null and None.
  c.authtimeout = 0;
  return c;
}

std::string configuration_debug_text(const Configuration& c) {
  static const std::string removed = debug_quoted("<..removed...>");
  std::string s = "Configuration {\n";
  if (c.apps.empty()) {
    s += "    apps: [],\n";
  } else {
    s += "    apps: [\n";
    for (const App& a : c.apps) {
      s += "        App {\n";
      s += "            name: " + debug_quoted(a.name) + ",\n";
      s += "            path: " + debug_quoted(a.path) + ",\n";
      s += "            version: " + debug_quoted(a.version) + ",\n";
      s += "        },\n";
    }
    s += "    ],\n";
  }
  s += "    data_path: " + debug_quoted(c.data_path) + ",\n";
  s += "    environment: " + debug_quoted(c.environment) + ",\n";
  s += "    credentials: Credentials {\n";
  s += "        access_token: " + removed + ",\n";
  s += "        id_token: " + removed + ",\n";
  s += "        expiry_time: " + std::to_string(c.credentials.expiry_time) + ",\n";
  s += "    },\n";
  if (c.authtimeout) {
    s += "    authtimeout: Some(\n";
    s += "        " + std::to_string(*c.authtimeout) + ",\n";
    s += "    ),\n";
  } else {
    s += "    authtimeout: None,\n";
  }
  s += "}";
  return s;
}

std::string apps_debug_text(const std::vector<App>& apps) {
  std::string s = "[";
  for (size_t i = 0; i < apps.size(); i++) {
    if (i) s += ", ";
    s += "App { name: " + debug_quoted(apps[i].name) + ", path: " + debug_quoted(apps[i].path) +
         ", version: " + debug_quoted(apps[i].version) + " }";
  }
  s += "]";
  return s;
}

// The order of the assignments is the order of the keys in the output, since ordered_json keeps
// insertion order. The tokens appear here in full, so for a log line use configuration_debug_text
// instead.
nlohmann::ordered_json to_json(const Configuration& c) {
  nlohmann::ordered_json apps = nlohmann::ordered_json::array();
  for (const App& a : c.apps) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["name"] = a.name;
    o["path"] = a.path;
    o["version"] = a.version;
    apps.push_back(std::move(o));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["apps"] = std::move(apps);
  j["data_path"] = c.data_path;
  j["environment"] = c.environment;
  nlohmann::ordered_json cred = nlohmann::ordered_json::object();
  cred["access_token"] = c.credentials.access_token;
  cred["id_token"] = c.credentials.id_token;
  cred["expiry_time"] = c.credentials.expiry_time;
  j["credentials"] = std::move(cred);
  // An absent value is written as null rather than left out; parse_configuration reads both null
  // and a missing key back as nullopt.
  if (c.authtimeout) j["authtimeout"] = *c.authtimeout;
  else j["authtimeout"] = nullptr;
  return j;
}

std::string pretty_text(const Configuration& c) {
  // Texts are UTF-8 by construction (the reader checks them); `replace` only guards against a
  // record built from other sources, so writing never throws.
  return to_json(c).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compact_text(const Configuration& c) {
  // An indent of -1 puts everything on one line. read_config_command parses this text again, so it
  // must stay valid JSON.
  return to_json(c).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vellora_launcher::cmd
