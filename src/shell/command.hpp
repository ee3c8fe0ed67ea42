// A command call from a page, as the shell hands it to the program's command handler.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/service.hpp"

namespace vellora_launcher::shell {

class AppHandle;

struct CommandCall {
  std::string name;
  nlohmann::ordered_json args;         // normally an object; the keys are the argument names
  bool bytes_payload = false;  // the page sent raw bytes instead of JSON arguments
  std::string window_label;    // the window that holds the calling page; empty when there is none
  AppHandle* app = nullptr;
  Reply reply;                 // answer exactly once, from any thread
};

// True when the handler took the call (it answers now or later); false when the name is none of
// its commands, and the shell answers "Command <name> not found".
using CommandHandler = std::function<bool(CommandCall&)>;

std::string command_not_found_text(std::string_view name);

}  // namespace vellora_launcher::shell
