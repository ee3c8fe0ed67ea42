// Uninstalling, starting and showing applications, and the module cache folders.
#include "cmd/cmd_log.hpp"
#include "cmd/commands.hpp"
#include "cmd/config.hpp"
#include "cmd/config_store.hpp"
#include "cmd/data_dirs.hpp"
#include "cmd/data_folder_lock.hpp"
#include "cmd/install.hpp"
#include "cmd/spawn.hpp"
#include "common/utf8_path.hpp"
#include "paths/paths.hpp"
#include "platform/folders.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

// Runs in a fixed order: name, refusal, folder lock, existence, removal, then the record. `held`
// lives until the function returns, so the config update also happens under the folder lock.
vellora::Result<nlohmann::ordered_json> uninstall_app(const std::string& app_name) {
  const std::string lbl = label("uninstall_app");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": app_name: " + app_name);
  log_line(LogLevel::Info, lbl + ": Uninstalling app: " + app_name);

  const fs::path dir = join_path(data_root(), app_name);
  const auto not_found = [] {
    log_line(LogLevel::Error, "Directory not found");
    return vellora::Result<nlohmann::ordered_json>(vellora::Err("Directory not found"));
  };
  // Only the exact texts Kestril, Lumivar and Brontesk pass, so an empty name, ".." or "kestril"
  // is answered as not found before anything is locked or removed.
  if (!app_name_from_text(app_name)) return not_found();
  if (auto refused = data_folder_refusal()) return vellora::Err(*refused);
  // From the removal to the record the folder is this removal's alone: another removal, or an
  // installation's swap, of the same application waits, and then finds what this one left.
  auto held = hold_app_folder(app_name);
  // Looked up only once the lock is held: a second removal that had to wait finds the folder gone
  // and answers not found.
  if (!is_data_directory_valid(dir)) return not_found();
  std::error_code ec;
  platform::remove_tree(dir, ec);
  // A failed removal returns before config.json is touched, so the application stays listed while
  // part of its folder may remain.
  if (ec) return vellora::Err("Could not delete the directory");

  auto updated = modify_config(lbl, [&](Configuration& config) {
    for (auto it = config.apps.begin(); it != config.apps.end(); ++it) {
      // The match is exact and the first one goes; finding no entry is not an error. The break is
      // required, since erase invalidates `it` and the loop would otherwise step it.
      if (it->name == app_name) {
        config.apps.erase(it);
        break;
      }
    }
  });
  if (!updated) return vellora::Err(updated.error());
  return nlohmann::ordered_json(nullptr);
}

vellora::Result<nlohmann::ordered_json> launch_program(const std::string& path, const std::vector<std::string>& args) {
  log_line(LogLevel::Trace, label("launch_program") + " called");
  const fs::path p = vellora::path_from_utf8(path);
  std::error_code ec;
  // The error_code overload makes a failing file query count as false instead of throwing, so a
  // missing file, a folder and a path outside the data root all get the same answer.
  if (!lies_under_data_root(p) || !fs::is_regular_file(p, ec)) {
    log_line(LogLevel::Error, "There is no Vellora executable in the provided path");
    return vellora::Err("There is no Vellora executable in the provided path");
  }
  // The value after a token option is a secret and never reaches the log.
  std::string shown = "[";
  // Set by one argument for the next: {"--id-token", "abc"} is shown as ["--id-token",
  // "<..removed...>"], the option itself staying visible.
  bool secret_next = false;
  for (size_t i = 0; i < args.size(); i++) {
    if (i) shown += ", ";
    shown += debug_quoted(secret_next ? "<..removed...>" : args[i]);
    secret_next = args[i] == "--access-token" || args[i] == "--id-token" || args[i] == "--refresh-token";
  }
  shown += "]";
  log_line(LogLevel::Debug, "path: " + quoted_path(p) + "\nargs:" + shown);

  // The program gets the untouched `args`; only the logged copy has values replaced. The cause of
  // a failed start goes to the debug log, while the caller gets a fixed text.
  auto started = spawn_detached(path, args, false);
  if (!started) {
    log_line(LogLevel::Debug, label("launch_program") + ": start failed: " + started.error());
    return vellora::Err("Could not launch the application");
  }
  return nlohmann::ordered_json(nullptr);
}

vellora::Result<nlohmann::ordered_json> open_in_explorer(const std::string& path) {
  log_line(LogLevel::Trace, label("open_in_explorer") + " called");
  const fs::path p = vellora::path_from_utf8(path);
  log_line(LogLevel::Debug, "path: " + quoted_path(p));
  // Folders only: the file manager's opener would start a file with its default program.
  std::error_code ec;
  // A relative path is refused because its meaning would depend on the launcher's working
  // directory. A failing query counts as "not a folder".
  if (!p.is_absolute() || !fs::is_directory(p, ec)) {
    log_line(LogLevel::Error, "The provided path is not valid.");
    return vellora::Err("The provided path is not valid.");
  }
#ifdef _WIN32
  auto started = spawn_detached("explorer", {path}, true);
#else
  auto started = spawn_detached("xdg-open", {path}, true);
#endif
  if (!started) {
    log_line(LogLevel::Debug, label("open_in_explorer") + ": start failed: " + started.error());
    return vellora::Err("Could not launch the file explorer");
  }
  return nlohmann::ordered_json(nullptr);
}

vellora::Result<nlohmann::ordered_json> exists_project_cache(const std::string& domain_id, const std::string& project_id) {
  const std::string lbl = label("exists_project_cache");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": domain_id: " + domain_id + "\nproject_id: " + project_id);
  // The order of the operands matters: the cache path is built and looked up only after both ids
  // have passed is_plain_component.
  if (!is_plain_component(domain_id) || !is_plain_component(project_id) ||
      !is_data_directory_valid(module_cache_dir(domain_id, project_id))) {
    log_line(LogLevel::Error, "Project cache directory does not exist");
    return vellora::Err("Project cache directory does not exist");
  }
  return nlohmann::ordered_json(nullptr);
}

vellora::Result<nlohmann::ordered_json> clear_project_cache(const std::string& domain_id, const std::string& project_id) {
  const std::string lbl = label("clear_project_cache");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + ": domain_id: " + domain_id + "\nproject_id: " + project_id);
  const fs::path dir = module_cache_dir(domain_id, project_id);
  log_line(LogLevel::Debug, lbl + ": Clearing project cache:: " + vellora::path_to_utf8(dir));
  // The path was already built for the log line above, but the same three checks as in
  // exists_project_cache still stand between it and the removal.
  if (!is_plain_component(domain_id) || !is_plain_component(project_id) || !is_data_directory_valid(dir)) {
    log_line(LogLevel::Error, "Project cache directory does not exist");
    return vellora::Err("Project cache directory does not exist");
  }
  std::error_code ec;
  platform::remove_tree(dir, ec);
  if (ec) {
    std::string text = "Failed to clear project cache: " + os_error_text(ec);
    log_line(LogLevel::Error, text);
    return vellora::Err(text);
  }
  log_line(LogLevel::Info, lbl + ": Successfully cleared project cache");
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellora_launcher::cmd
