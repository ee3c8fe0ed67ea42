#include "cmd/config_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <future>
#include <limits>
#include <set>

#include "cmd/cmd_log.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/data_folder_lock.hpp"
#include "cmd/data_root_folder.hpp"
#include "cmd/fresh_names.hpp"
#include "cmd/scan.hpp"
#include "cmd/store_hooks.hpp"
#include "common/utf8_path.hpp"
#include "paths/paths.hpp"
#include "platform/file_io.hpp"
#include "shell/runtime.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

std::mutex CONFIG_LOCK;
LastConfig LAST_CONFIG;

namespace store_hooks {
std::function<void()> before_rename;
}

HeldConfigLock hold_config_lock() { return HeldConfigLock(std::unique_lock<std::mutex>(CONFIG_LOCK)); }

std::string quoted_path(const fs::path& p) { return debug_quoted(vellora::path_to_utf8(p)); }

namespace {

bool write_all(int fd, const std::string& bytes, int& errnum) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errnum = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

vellora::Result<std::string> write_failure(const std::string& text) {
  log_line(LogLevel::Error, text);
  return vellora::Err(text);
}

constexpr std::string_view kTempPrefix = ".config.json.", kTempSuffix = ".tmp";

// A number of decimal digits only (no sign, no space) that fits 64 bits; nothing otherwise.
std::optional<std::uint64_t> decimal_u64(std::string_view s) {
  std::uint64_t value = 0;
  const char* end = s.data() + s.size();
  auto [stop, ec] = std::from_chars(s.data(), end, value);
  if (s.empty() || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The writing process's id in a temporary file's name ".config.json.<pid>.<n>.tmp"; nothing for any
// other name, and for one whose numbers do not parse: whatever made such a file, it was not our
// writer, and it stays.
std::optional<std::uint64_t> temp_file_writer(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos || !decimal_u64(name.substr(dot + 1))) return std::nullopt;
  return decimal_u64(name.substr(0, dot));
}

// Whether the writer with this id may still be running. An id wider than the platform's process
// ids names no process at all.
bool writer_may_run(std::uint64_t id) {
  return id <= std::numeric_limits<unsigned long>::max() && platform::process_exists(static_cast<unsigned long>(id));
}

}  // namespace

int replace_with_owner_only_file(const fs::path& path, const std::string& bytes, const std::function<void()>& before_rename) {
  // The new content goes to a temporary file in the same folder that is flushed and then
  // renamed over the file: readers see the old file or the new one, never a truncated one.
  // Owner-only from the start, since the file holds the user's tokens; the rename keeps that,
  // whatever the file it replaces allowed. For that the file is made new, under a name nobody can
  // foresee: a file that another account put at the name beforehand would be written into with
  // its own access, and keep it as config.json. The process id stays in the name for the tidying
  // of leftovers.
  const fs::path dir = path.parent_path();
  const std::string writer = std::string(kTempPrefix) + std::to_string(platform::current_process_id()) + ".";
  fs::path tmp;
  int fd = -1;
  if (int failed = make_under_fresh_name(
          [&](std::uint64_t n) { return join_path(dir, writer + std::to_string(n) + std::string(kTempSuffix)); },
          [&](const fs::path& p) {
            fd = platform::open_file(p, platform::OpenFor::CreateNew, {.owner_only = true});
            return fd >= 0;
          },
          tmp))
    return failed;

  int errnum = 0;
  bool ok = write_all(fd, bytes, errnum);
  if (ok && !platform::sync_file(fd)) {
    ok = false;
    errnum = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    errnum = errno;
  }
  if (ok && before_rename) before_rename();
  if (ok && !platform::replace_file(tmp, path)) {
    ok = false;
    errnum = errno;
  }
  if (!ok) {
    platform::remove_file(tmp);
    return errnum;
  }
  // Make the rename itself durable; a failure here does not undo a completed write.
  platform::sync_folder(dir);
  return 0;
}

void tidy_config_leftovers(const fs::path& dir) {
  const std::uint64_t self = platform::current_process_id();
  std::error_code ec;
  std::vector<fs::path> dead;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto writer = temp_file_writer(vellora::path_to_utf8(it->path().filename()));
    if (!writer || *writer == self || writer_may_run(*writer)) continue;
    std::error_code sec;
    if (it->symlink_status(sec).type() == fs::file_type::regular) dead.push_back(it->path());
  }
  for (const auto& p : dead) {
    if (platform::remove_file(p))
      log_line(LogLevel::Info, "Removed " + vellora::path_to_utf8(p) + ", left by a config write that did not finish");
  }
}

vellora::Result<std::string> write_config_to_file(Configuration config, const fs::path& dir) {
  log_line(LogLevel::Trace, label("write_config_to_file") + " called");
  if (auto refused = data_folder_refusal()) return vellora::Err(*refused);

  std::error_code ec = make_data_root(dir);
  if (ec) return write_failure("Could not create the directory: " + os_error_text(ec));

  const fs::path path = join_path(dir, "config.json");
  // A process killed between creating its temporary file and renaming it leaves the file behind;
  // without this every such kill would add one more copy of the user's tokens to the folder.
  tidy_config_leftovers(dir);

  // A config.json that exists but may not be written (made read-only, or a folder in its place)
  // stays as it is, exactly as an in-place write would have failed on it.
  int probe = platform::open_file(path, platform::OpenFor::WriteExisting);
  if (probe >= 0) {
    ::close(probe);
  } else if (errno != ENOENT) {
    return write_failure("Could not write the file: " + os_error_text(errno));
  }

  std::string bytes;
  try {
    bytes = pretty_text(config);
  } catch (...) {
    return write_failure("Could not convert the config to JSON");
  }
  if (int errnum = replace_with_owner_only_file(path, bytes, store_hooks::before_rename))
    return write_failure("Could not write the file: " + os_error_text(errnum));

  log_line(LogLevel::Info, "Config written to " + vellora::path_to_utf8(path));
  return std::string("Success: Config saved @ ") + quoted_path(path);
}

namespace {
std::mutex replacing_mu;
std::multiset<std::string> replacing;
}  // namespace

ReplacingApp::ReplacingApp(std::string app_name) : app_name_(std::move(app_name)) {
  std::lock_guard lock(replacing_mu);
  replacing.insert(app_name_);
}

ReplacingApp::~ReplacingApp() {
  std::lock_guard lock(replacing_mu);
  replacing.erase(replacing.find(app_name_));
}

bool is_being_replaced(const std::string& app_name) {
  std::lock_guard lock(replacing_mu);
  return replacing.count(app_name) > 0;
}

bool remove_missing_apps(const App& app, bool& changed) {
  std::error_code ec;
  if (fs::exists(vellora::path_from_utf8(app.path), ec) && !ec) return true;
  if (is_being_replaced(app.name)) return true;
  log_line(LogLevel::Info, "Removing config.apps entry for " + app.name + ": missing exe at " + app.path);
  changed = true;
  return false;
}

vellora::Result<Configuration> read_config_blocking(const fs::path& config_path, bool write_back) {
  std::string bytes;
  int fd = platform::open_file(config_path, platform::OpenFor::Read);
  int read_errno = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char chunk[65536];
    while (true) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        read_errno = errno;
        break;
      }
      if (n == 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
  }
  if (read_errno) {
    std::string text = "Unable to read file: " + os_error_text(read_errno);
    log_line(LogLevel::Error, text);
    return vellora::Err(text);
  }
  auto parsed = parse_configuration(bytes);
  if (!parsed) {
    std::string text = "Could not read the JSON file: " + parsed.error();
    log_line(LogLevel::Error, text);
    return vellora::Err(text);
  }
  Configuration config = std::move(parsed.value());
  log_line(LogLevel::Info, "Successfully read config");

  bool changed = false;
  std::vector<App> kept;
  for (const App& a : config.apps)
    if (remove_missing_apps(a, changed)) kept.push_back(a);
  config.apps = std::move(kept);

  if (config.apps.empty()) {
    // Always the data root: the migration reads the earlier launcher's file, but the
    // applications have been moved into our own folder by then.
    auto scanned = get_latest_installed_apps(data_root());
    if (!scanned) {
      log_line(LogLevel::Warn, "Failed to scan for installed apps: " + scanned.error());
    } else {
      log_line(LogLevel::Info, "get_latest_installed_apps returned: " + apps_debug_text(scanned.value()));
      if (!scanned->empty()) {
        log_line(LogLevel::Info, "Populating config.apps with scanned installed apps");
        config.apps = std::move(scanned.value());
        changed = true;
      } else {
        log_line(LogLevel::Warn, "No installed apps found on disk, config.apps remains empty");
      }
    }
  }
  log_line(LogLevel::Info, "config.apps after repopulate: " + apps_debug_text(config.apps));

  {
    std::lock_guard last(LAST_CONFIG.mu);
    if (LAST_CONFIG.value && *LAST_CONFIG.value == config && !changed) {
      log_line(LogLevel::Info, "nothing changed");
    } else {
      log_line(LogLevel::Info, "Config changed or updated, content: " + configuration_debug_text(config));
      LAST_CONFIG.value = config;
      if (changed && write_back) {
        // A failed write-back is in the log already; the read still answers with the repaired
        // configuration and the next read tries again.
        (void)write_config_to_file(config, config_path.parent_path());
      }
    }
  }
  return config;
}

namespace {

vellora::Result<Configuration> read_from_file(const fs::path& config_path, const HeldConfigLock* held,
                                              bool write_back = true) {
  const std::string lbl = label("read_config_from_file");
  log_line(LogLevel::Trace, lbl + " called");
  log_line(LogLevel::Debug, lbl + " config_path: " + quoted_path(config_path));

  std::error_code ec;
  if (!fs::is_regular_file(config_path, ec)) {
    std::string text = "The provided config path does not exist: " + vellora::path_to_utf8(config_path);
    log_line(LogLevel::Error, text);
    return vellora::Err(text);
  }
  log_line(LogLevel::Info, "Reading config: " + vellora::path_to_utf8(config_path));

  std::optional<HeldConfigLock> own;
  if (!held || !held->holds()) own.emplace(hold_config_lock());

  // The file reading, the scan and the write-back run on the blocking pool, never on a worker.
  // A caller that is on the blocking pool already (every command body is) does the read in
  // place: posting it and waiting, with CONFIG_LOCK held, would tie up a second thread of the
  // same pool for every reader and make each of them depend on the pool finding it one more.
  std::optional<vellora::Result<Configuration>> outcome;
  std::string join_error;
  try {
    if (shell::on_blocking_thread()) {
      outcome.emplace(read_config_blocking(config_path, write_back));
    } else {
      auto task = std::make_shared<std::packaged_task<vellora::Result<Configuration>()>>(
          [config_path, write_back] { return read_config_blocking(config_path, write_back); });
      auto done = task->get_future();
      shell::spawn_blocking("read_config", [task] { (*task)(); });
      outcome.emplace(done.get());
    }
  } catch (const std::exception& e) {
    join_error = e.what();
  } catch (...) {
    join_error = "task failed";
  }
  own.reset();

  if (!outcome) {
    log_line(LogLevel::Error,
        "vellora_launcher::cmd::read_config_from_file: read_config thread join error: " + join_error);
    return vellora::Err("Thread join error: " + join_error);
  }
  if (!*outcome) {
    log_line(LogLevel::Error, "read_config returned error: " + outcome->error());
    return vellora::Err(outcome->error());
  }
  log_line(LogLevel::Info, "read_config completed successfully");
  return std::move(*outcome);
}

vellora::Result<Configuration> read_data_root_config(const HeldConfigLock* held, bool write_back = true) {
  log_line(LogLevel::Trace, label("read_config") + " called");
  auto r = read_from_file(join_path(data_root(), "config.json"), held, write_back);
  if (!r) log_line(LogLevel::Error, r.error());
  return r;
}

}  // namespace

vellora::Result<Configuration> read_config_from_file(const fs::path& config_path) {
  return read_from_file(config_path, nullptr);
}

vellora::Result<Configuration> read_config_from_file(const fs::path& config_path, const HeldConfigLock& held) {
  return read_from_file(config_path, &held);
}

vellora::Result<Configuration> read_config() { return read_data_root_config(nullptr); }

vellora::Result<Configuration> read_config(const HeldConfigLock& held) { return read_data_root_config(&held); }

vellora::Result<void> modify_config(const std::string& caller_label, const std::function<void(Configuration&)>& change) {
  auto held = hold_config_lock();
  // The repaired configuration is written once, with the change: a write-back of the repair alone
  // would be a state of its own on disk, and a crash between the two writes would leave it. In the
  // middle of an installation that state has lost the application being installed, whose old
  // version is moved aside just then.
  auto read = read_data_root_config(&held, false);
  if (!read) return vellora::Err(read.error());
  Configuration config = std::move(read.value());
  change(config);
  log_line(LogLevel::Debug, caller_label + ": Writing updated config:\n" + configuration_debug_text(config));
  auto written = write_config_to_file(std::move(config), data_root());
  held.release();
  if (!written) {
    log_line(LogLevel::Error, caller_label + ": Failed to write config: " + written.error());
    return vellora::Err(written.error());
  }
  return vellora::Ok();
}

}  // namespace vellora_launcher::cmd
