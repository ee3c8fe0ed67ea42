// Platform services for the pages: each service gets the calls "plugin:<service>|<command>" that
// passed the capability check, and answers through a reply callback that may be called from any
// thread, once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "manifest/access_control.hpp"

namespace vellora_launcher::shell {

class Application;

using Reply = std::function<void(vellora::Result<nlohmann::ordered_json>)>;

// A stream of messages from the shell to one page (see docs/shell-protocol.md). Any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(nlohmann::ordered_json message) = 0;
};

struct InvokeContext {
  Application* app = nullptr;
  std::string window_label;                  // the window that holds the calling page
  std::vector<manifest::CommandGrant> grants;  // what the capability check kept for this call
  // Opens the channel that the page named in an argument of the form {"__channel__": id};
  // nullptr when the argument is not of that form.
  std::function<std::shared_ptr<Channel>(const nlohmann::ordered_json& arg)> channel;
};

using ServiceHandler =
    std::function<void(InvokeContext& ctx, std::string_view command, const nlohmann::ordered_json& args, Reply reply)>;

// Registers the handler of one service ("window", "http", ...). Called before the loop runs.
void register_service(std::string name, ServiceHandler handler);

}  // namespace vellora_launcher::shell
