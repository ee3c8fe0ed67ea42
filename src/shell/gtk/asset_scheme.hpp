// Serves the embedded pages to the web views on our own URI scheme.
#pragma once

namespace vellora_launcher::shell {

class Application;

// Registers the scheme on the shared web context and sets the application's page base.
void register_asset_scheme(Application& app, void* web_context);

}  // namespace vellora_launcher::shell
