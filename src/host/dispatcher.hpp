// The program's own command handler: the 17 commands the pages call by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "delog/delog.hpp"
#include "shell/command.hpp"

namespace vellora_launcher {

// True when `call.name` is one of the commands (answered now or from a task); false otherwise, with
// the reply untouched.
bool dispatch_command(shell::CommandCall& call);

// Argument decoding by key, as every arm does it. Errors are the complete failure text
// "invalid args `<key>` for command `<command>`: <message>".
namespace args {
vellora::Result<std::string> text(const shell::CommandCall& call, const char* key);
vellora::Result<std::optional<std::string>> optional_text(const shell::CommandCall& call, const char* key);
vellora::Result<std::vector<std::string>> text_list(const shell::CommandCall& call, const char* key);
vellora::Result<std::uint64_t> u64(const shell::CommandCall& call, const char* key);
vellora::Result<std::int64_t> i64(const shell::CommandCall& call, const char* key);
vellora::Result<delog::LogLevel> log_level(const shell::CommandCall& call, const char* key);
}  // namespace args

}  // namespace vellora_launcher
