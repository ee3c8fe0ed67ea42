// Any JSON (or any bytes) as the arguments of each of the 17 commands, decoded key by key in each
// command's order, as the dispatcher decodes them before a command runs. Each key either decodes
// or fails with the argument failure text that names that key and command; nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatcher.hpp"

using namespace vellora_launcher;
using json = nlohmann::ordered_json;

namespace {

enum Kind { Text, OptionalText, TextList, U64, I64, Level };
struct Key {
  const char* name;
  Kind kind;
};
struct Command {
  const char* name;
  std::vector<Key> keys;
};

const std::vector<Command> kCommands = {
    {"greet", {{"name", Text}}},
    {"gitversion", {}},
    {"frontend_log", {{"level", Level}, {"message", Text}}},
    {"read_config", {}},
    {"write_default_config", {}},
    {"update_config_credentials", {{"accessToken", Text}, {"idToken", Text}, {"expiryTime", U64}, {"authtimeout", I64}}},
    {"install_app", {{"url", Text}, {"appName", Text}, {"newVersion", Text}, {"currentVersion", OptionalText}}},
    {"uninstall_app", {{"appName", Text}}},
    {"launch_program", {{"path", Text}, {"args", TextList}}},
    {"open_in_explorer", {{"path", Text}}},
    {"exists_project_cache", {{"domainId", Text}, {"projectId", Text}}},
    {"clear_project_cache", {{"domainId", Text}, {"projectId", Text}}},
    {"has_migrated_brackwold", {}},
    {"can_uninstall_brackwold", {}},
    {"uninstall_app_brackwold", {}},
    {"migrate_brackwold_vellora", {}},
    {"migration_status", {}},
};

// Decodes one key; the failure text when it does not decode.
std::optional<std::string> decode(const shell::CommandCall& call, const Key& key) {
  auto err = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    return r.error();
  };
  switch (key.kind) {
    case Text: return err(args::text(call, key.name));
    case OptionalText: return err(args::optional_text(call, key.name));
    case TextList: return err(args::text_list(call, key.name));
    case U64: return err(args::u64(call, key.name));
    case I64: return err(args::i64(call, key.name));
    case Level: return err(args::log_level(call, key.name));
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json parsed = json::parse(text, nullptr, false);
  const bool bytes = parsed.is_discarded();
  for (const Command& c : kCommands) {
    shell::CommandCall call;
    call.name = c.name;
    call.bytes_payload = bytes;
    if (!bytes) call.args = parsed;
    for (const Key& k : c.keys) {
      auto failure = decode(call, k);
      if (!failure) continue;
      const std::string head = "invalid args `" + std::string(k.name) + "` for command `" + c.name + "`: ";
      if (failure->rfind(head, 0) != 0) std::abort();
      // The text goes back to the page as a JSON string: it must be one.
      (void)json(*failure).dump();
      break;
    }
  }
  return 0;
}
