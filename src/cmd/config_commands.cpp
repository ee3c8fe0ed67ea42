// The commands that read and write the whole configuration or its credentials.
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "cmd/cmd_log.hpp"
#include "cmd/commands.hpp"
#include "cmd/config_reader.hpp"
#include "cmd/config_store.hpp"
#include "cmd/data_folder_lock.hpp"
#include "common/utf8_path.hpp"
#include "paths/paths.hpp"
#include "platform/file_io.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

vellora::Result<nlohmann::ordered_json> read_config_command() {
  auto r = read_config();
  if (!r) return vellora::Err(r.error());
  return nlohmann::ordered_json::parse(compact_text(r.value()));
}

namespace {

// Before the default replaces a config.json that the reader refuses, that file is kept beside it
// as config.json.bak: it may still hold what the user needs (and is owner-only like the
// original, since it may hold tokens). A readable file is replaced without a copy, as asked. What
// could not be kept is never replaced: a file that cannot be read (another account's, for one)
// cannot be copied. The error text then, else nothing.
std::optional<std::string> keep_unreadable_config(const fs::path& dir) {
  const fs::path path = join_path(dir, "config.json");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::string bytes;
  int errnum = 0;
  int fd = platform::open_file(path, platform::OpenFor::Read);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    errnum = errno;
  } else {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    if (n < 0) errnum = errno;
    ::close(fd);
  }
  if (errnum == 0 && parse_configuration(bytes)) return std::nullopt;
  const fs::path backup = join_path(dir, "config.json.bak");
  if (errnum == 0) errnum = replace_with_owner_only_file(backup, bytes);
  if (errnum != 0) {
    log_line(LogLevel::Warn, "Could not keep the unreadable config as " + vellora::path_to_utf8(backup) + ": " +
                                 os_error_text(errnum) + "; it stays as it is");
    // The writer's own error, logged at Error as each of the writer's errors is.
    std::string text = "Could not write the file: " + os_error_text(errnum);
    log_line(LogLevel::Error, text);
    return text;
  }
  log_line(LogLevel::Info, "Kept the unreadable config as " + vellora::path_to_utf8(backup));
  return std::nullopt;
}

}  // namespace

vellora::Result<nlohmann::ordered_json> write_default_config() {
  log_line(LogLevel::Trace, label("write_default_config") + " called");
  // Not even the backup of an unreadable file is written.
  if (auto refused = data_folder_refusal()) return vellora::Err(*refused);
  Configuration config = default_configuration();
  auto held = hold_config_lock();
  const fs::path root = data_root();
  const auto not_kept = keep_unreadable_config(root);
  auto written = not_kept ? vellora::Result<std::string>(vellora::Err(*not_kept)) : write_config_to_file(std::move(config), root);
  held.release();
  if (!written) {
    log_line(LogLevel::Error, "vellora_launcher::cmd::write_default_config: Failed to write config: " + written.error());
    return vellora::Err(written.error());
  }
  return nlohmann::ordered_json(nullptr);
}

vellora::Result<nlohmann::ordered_json> update_config_credentials(const std::string& access_token,
                                                          const std::string& id_token,
                                                          std::uint64_t expiry_time,
                                                          std::int64_t authtimeout) {
  const std::string lbl = label("update_config_credentials");
  log_line(LogLevel::Trace, lbl + " called");
  const std::string removed = debug_quoted("<..removed...>");
  log_line(LogLevel::Debug, lbl + ": access_token: " + removed + "\nid_token: " + removed +
                           "\nexpiry_time: " + std::to_string(expiry_time) +
                           "\nauthtimeout: " + std::to_string(authtimeout));

  auto updated = modify_config(lbl, [&](Configuration& config) {
    config.credentials.access_token = access_token;
    config.credentials.id_token = id_token;
    config.credentials.expiry_time = expiry_time;
    config.authtimeout = authtimeout;
  });
  if (!updated) return vellora::Err(updated.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vellora_launcher::cmd
