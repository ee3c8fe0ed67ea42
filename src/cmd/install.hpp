// The two steps of install_app with names of their own, and the address rule of the download.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::cmd {

// Only https addresses, or plain http to a loopback host (localhost, 127.0.0.0/8, ::1), are
// fetched: what is downloaded is later started as a program.
bool is_allowed_download_url(const std::string& url);

// Streams `url` into a file of this download's own in the data root
// (.download-<app_name>-<run>-<n>.zip), emitting <app_name>-progress-event {"value": pct} whenever
// the whole percentage changes. Gives the archive's path; a failed download leaves no file.
vellora::Result<std::filesystem::path> download_app(shell::EventSink& app, const std::string& url,
                                                    const std::string& app_name);

// Unpacks the archive into <data root>/<app>/<new_version> by way of a staging folder. The old
// version (and anything already at the target) is moved aside, the new one moved in, and only
// then is the old one removed; any failure before that puts the old one back. Gives the target
// folder. install_app does the same but keeps the old version until config.json names the new one.
vellora::Result<std::filesystem::path> extract_app(const std::filesystem::path& archive, const std::string& app_name,
                                                   const std::string& new_version,
                                                   const std::optional<std::string>& current_version);

// Tidies what an earlier run left of installations it did not finish (a crash, a kill): staging
// folders go, and a version that was moved aside goes back to its place when nothing took it.
// Runs at start-up; each installation does the same for its own application first.
void recover_interrupted_installs();

// One change of an application's folder at a time in this process, held for as long as the
// change and its record in config.json take: by an installation from its swap to its record (by
// extract_app for its swap), by uninstall_app from the removal of the folder to its record, and
// by the tidying of interrupted installations. Taken before CONFIG_LOCK, never while holding it.
// `app_name` is one of the three application names.
std::unique_lock<std::mutex> hold_app_folder(const std::string& app_name);

namespace install_hooks {
// Fault injection for the tests: called with "parked" once the replaced versions are moved aside
// and with "moved-in" once the new version is in place, so a test can end the process there.
extern std::function<void(std::string_view)> during_swap;
// Called with the application's name when hold_app_folder finds its folder held, before it waits.
extern std::function<void(std::string_view)> waiting_for_app_folder;
}  // namespace install_hooks

}  // namespace vellora_launcher::cmd
