// config.json on disk: the one lock over it, the writer, the repairing read and the last logged
// copy.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cmd/config.hpp"
#include "common/result.hpp"

namespace vellora_launcher::cmd {

// CONFIG_LOCK: one process-wide, non-reentrant lock held across every read-modify-write of
// config.json. Take it with hold_config_lock(); the returned token is the proof that a read
// runs under it (see the read_config overloads below). Lock order: CONFIG_LOCK before
// LAST_CONFIG, never the other way round.
extern std::mutex CONFIG_LOCK;

class HeldConfigLock {
 public:
  HeldConfigLock(HeldConfigLock&&) = default;
  HeldConfigLock& operator=(HeldConfigLock&&) = default;
  // Ends the section early (the destructor does it otherwise).
  void release() { lock_.unlock(); }
  bool holds() const { return lock_.owns_lock(); }

 private:
  friend HeldConfigLock hold_config_lock();
  explicit HeldConfigLock(std::unique_lock<std::mutex> l) : lock_(std::move(l)) {}
  std::unique_lock<std::mutex> lock_;
};

// Blocks until CONFIG_LOCK is free and takes it.
HeldConfigLock hold_config_lock();

// LAST_CONFIG: the last configuration a read logged as changed, kept only to compare the next
// read with. Taken after CONFIG_LOCK.
struct LastConfig {
  std::mutex mu;
  std::optional<Configuration> value;
};
extern LastConfig LAST_CONFIG;

// Writes `config` to <dir>/config.json (creating dir and its parents). The new content goes to a
// temporary file beside it that is flushed and renamed over the old one, so a crash never leaves
// a truncated file; the file is readable by its owner only. Returns
// "Success: Config saved @ \"<path>\"" or one of the writer's error texts, or the refusal of a
// copy that another copy's lock on the data root refused (data_folder_refusal). `dir` is made as
// the data root (make_data_root) when missing. Does not take CONFIG_LOCK: callers hold it.
vellora::Result<std::string> write_config_to_file(Configuration config, const std::filesystem::path& dir);

// Replaces the file `path` (or makes it) with `bytes` by way of a temporary file beside it
// (".config.json.<pid>.<n>.tmp", made new with an unforeseeable n, see fresh_names.hpp) that is
// for its owner alone from its creation on, flushed and renamed over `path`; `before_rename`
// (when set) runs just before the rename. 0, or the errno value of the step that failed (the
// temporary file is then removed). config.json and its backup are written so.
int replace_with_owner_only_file(const std::filesystem::path& path, const std::string& bytes,
                                 const std::function<void()>& before_rename = {});

// Removes from `dir` the temporary files that writers of config.json which no longer run left
// behind (".config.json.<pid>.<n>.tmp" of a process id that is not running); nothing else, and
// never a file of a running process. The writer calls it before every write; start-up too.
void tidy_config_leftovers(const std::filesystem::path& dir);

// The repairing read of a configuration file: prunes apps whose executable is gone, fills an
// empty list from the scan of the data root, logs the content when it changed and writes the
// repaired file back when the repair changed something. The first form takes CONFIG_LOCK for
// itself; the second runs inside a section whose owner already holds it.
vellora::Result<Configuration> read_config_from_file(const std::filesystem::path& config_path);
vellora::Result<Configuration> read_config_from_file(const std::filesystem::path& config_path,
                                                     const HeldConfigLock& held);
// The body that runs on the blocking pool; callers hold CONFIG_LOCK. Without `write_back` a
// repair is not written (the caller writes the result itself).
vellora::Result<Configuration> read_config_blocking(const std::filesystem::path& config_path, bool write_back = true);
// Keeps an entry whose path still exists, or whose application an installation of this process
// is replacing just now; sets `changed` and logs when it drops one.
bool remove_missing_apps(const App& app, bool& changed);

// Held by an installation while it has moved an application's installed version out of its place:
// until it records the new version or puts the old one back, the application's executable may be
// missing, and a repairing read (a credential update beside the installation, for one) must not
// take that for an uninstalled application and drop its record for good.
class ReplacingApp {
 public:
  explicit ReplacingApp(std::string app_name);
  ~ReplacingApp();
  ReplacingApp(const ReplacingApp&) = delete;
  ReplacingApp& operator=(const ReplacingApp&) = delete;

 private:
  std::string app_name_;
};
bool is_being_replaced(const std::string& app_name);

// read_config_from_file(<data root>/config.json), logging a failure once more.
vellora::Result<Configuration> read_config();
vellora::Result<Configuration> read_config(const HeldConfigLock& held);

// The quoted form of a path: in double quotes, each backslash doubled.
std::string quoted_path(const std::filesystem::path& p);

// One read-modify-write of config.json: reads it under CONFIG_LOCK, applies `change`, writes it
// back into the data root and lets go of the lock. The read's and the write's error texts are the
// failures; a failed write is logged at Error under `caller_label`.
vellora::Result<void> modify_config(const std::string& caller_label, const std::function<void(Configuration&)>& change);

}  // namespace vellora_launcher::cmd
