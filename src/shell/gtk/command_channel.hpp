// The command channel of one window: the "vellora" script message handler with reply, the
// injected internals, the page's event listeners and channels.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vellora_launcher::shell {

class Application;
class Window;
struct ChannelState;

// The pages' listeners and channels of one application.
std::shared_ptr<ChannelState> make_channel_state();
// Drops what the page of window `label` registered (its document is gone).
void reset_page_state(ChannelState& state, const std::string& label);

// Installs the message handler and the injected script on the window's web view; its page state
// (listeners, channels) is dropped whenever a new document is committed. Main thread.
void attach_command_channel(Application& app, Window& window);

// Whether a page address belongs to the pages the shell serves itself (same scheme and host as
// `page_base`). An empty base makes every page remote.
bool is_local_page(std::string_view page_base, std::string_view uri);

}  // namespace vellora_launcher::shell
