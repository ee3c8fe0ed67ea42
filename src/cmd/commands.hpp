// The bodies of the configuration and application commands that the dispatcher routes to. Each
// blocks its calling thread until done and returns the reply (JSON null for the commands that
// return nothing) or the error text that rejects the page's call. The dispatcher runs
// read_config_command, update_config_credentials, install_app, uninstall_app and the two cache
// commands on a worker thread; the others on the thread that received the call.
//
// In a copy that found the data root's lock held by another (data_folder_lock.hpp), the commands
// that would change it (write_default_config, update_config_credentials, install_app,
// uninstall_app) answer data_folder_refusal()'s text, and read_config answers without writing its
// repair back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "shell/events.hpp"

namespace vellora_launcher::cmd {

// read_config: the repaired configuration, its keys in the file's order (apps, data_path,
// environment, credentials, authtimeout).
vellora::Result<nlohmann::ordered_json> read_config_command();
// write_default_config: null, or the writer's error text.
vellora::Result<nlohmann::ordered_json> write_default_config();
// update_config_credentials: stores the tokens, the expiry and the sign-in period's end.
vellora::Result<nlohmann::ordered_json> update_config_credentials(const std::string& access_token,
                                                          const std::string& id_token,
                                                          std::uint64_t expiry_time,
                                                          std::int64_t authtimeout);
// install_app: download, unpack, record. Progress goes to every window through `app`.
vellora::Result<nlohmann::ordered_json> install_app(shell::EventSink& app, const std::string& url,
                                            const std::string& app_name,
                                            const std::string& new_version,
                                            const std::optional<std::string>& current_version);
// uninstall_app: removes the application's folder and its entry in config.json.
vellora::Result<nlohmann::ordered_json> uninstall_app(const std::string& app_name);
// launch_program: starts an executable inside the data root, detached, never waited for.
vellora::Result<nlohmann::ordered_json> launch_program(const std::string& path,
                                               const std::vector<std::string>& args);
// open_in_explorer: shows an existing folder in the file manager.
vellora::Result<nlohmann::ordered_json> open_in_explorer(const std::string& path);
// exists_project_cache / clear_project_cache: the module cache folder
// <data root>/domains/Cache/<domain_id>/<project_id>.
vellora::Result<nlohmann::ordered_json> exists_project_cache(const std::string& domain_id,
                                                     const std::string& project_id);
vellora::Result<nlohmann::ordered_json> clear_project_cache(const std::string& domain_id,
                                                    const std::string& project_id);

}  // namespace vellora_launcher::cmd
