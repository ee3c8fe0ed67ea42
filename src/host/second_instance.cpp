/*
 * Turns the arguments and folder of a second start into one warning line, then sends the same two
 * values out as an event payload.
 */
#include "host/second_instance.hpp"

#include "logging/log_output.hpp"

namespace vellora_launcher {

namespace {
constexpr std::string_view kTarget = "vellora_launcher";
}

std::string second_instance_line(const std::string& package_name, const std::vector<std::string>& args,
                                 const std::string& cwd) {
  std::string list = "[";
  for (std::size_t i = 0; i < args.size(); i++) {
    if (i) list += ", ";
    // Quoting and escaping keep the arguments apart even when one holds a separator: a and b, c
    // come out as ["a", "b, c"].
    logging::append_debug_text(list, args[i]);
  }
  list += "]";
  return "EVENT (single-instance): Only a single instance of this app is allowed. Closing detected new process. " +
         package_name + ", " + list + ", " + cwd;
}

void on_second_instance(shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
  logging::warn(kTarget, second_instance_line(app.manifest().package_info.name, args, cwd));
  // The moves give up args and cwd, so the warning that reads both has to be logged first.
  nlohmann::ordered_json payload = {{"args", std::move(args)}, {"cwd", std::move(cwd)}};
  // Nobody in the host listens for it; a failure leaves the warning above as the only trace.
  if (auto r = app.emit("single-instance", payload); !r)
    logging::error(kTarget, "Failed to emit single-instance: " + r.error());
}

}  // namespace vellora_launcher
