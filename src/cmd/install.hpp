// The two steps of install_app with names of their own, and the address rule of the download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::cmd {

// Only https addresses, or plain http to a loopback host (localhost, 127.0.0.0/8, ::1), are
// fetched: what is downloaded is later started as a program.
bool is_allowed_download_url(const std::string& url);

// Streams `url` into <data root>/<app_name>.zip, emitting <app_name>-progress-event
// {"value": pct} whenever the whole percentage changes. Gives the archive's path.
vellora::Result<std::filesystem::path> download_app(shell::EventSink& app, const std::string& url,
                                                    const std::string& app_name);

// Unpacks the archive into <data root>/<app>/<new_version> by way of a staging folder; the old
// version is removed only once the new one is complete. Gives the target folder.
vellora::Result<std::filesystem::path> extract_app(const std::filesystem::path& archive, const std::string& app_name,
                                                   const std::string& new_version,
                                                   const std::optional<std::string>& current_version);

}  // namespace vellora_launcher::cmd
