#include "cmd/data_dirs.hpp"

#include <vector>

#include "cmd/cmd_log.hpp"
#include "cmd/config_store.hpp"
#include "common/text.hpp"
#include "common/utf8_path.hpp"
#include "paths/paths.hpp"
#include "platform/new_entries.hpp"

namespace vellora_launcher::cmd {

namespace fs = std::filesystem;

bool is_misread_by_windows(std::string_view name) {
  return !name.empty() && (name.find(':') != std::string_view::npos || name.back() == '.' || name.back() == ' ');
}

bool is_plain_component(std::string_view t) {
  if (t.empty() || t.find_first_of("\\/") != std::string_view::npos || is_misread_by_windows(t)) return false;
  // A NUL ends the path for every system call ("..\0x" is ".."); no other control character
  // belongs in a file name either.
  for (size_t i = 0; i < t.size(); i++)
    if (vellora::control_character_length(t, i)) return false;
  return true;
}

namespace {

// The components as the guard compares them: "." and the empty piece of a trailing separator
// carry no meaning and are left out.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = vellora::path_to_utf8(c);
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

bool has_parent_component(const fs::path& p) {
  for (const auto& c : p)
    if (c == "..") return true;
  return false;
}

bool starts_with_data_root(const fs::path& p) {
  auto root = components(data_root());
  auto mine = components(p);
  if (root.empty() || mine.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); i++)
    if (root[i] != mine[i]) return false;
  return true;
}

// Whether every entry from below the data root down to `p` (which lies under it) belongs to this
// account. The commands reach the folder they act on by its path from the data root: through a
// folder of another account (which it can make where the data root lets every account create
// folders, and which it keeps full control of) that account could put a link on the way at any
// time, and lead the command to a folder outside. A link of this account's own (a module cache
// moved to another disk) is followed as the user made it.
bool all_this_accounts(const fs::path& p) {
  const size_t skip = components(data_root()).size();
  fs::path at;
  size_t depth = 0;
  for (const auto& c : p) {
    const std::string s = vellora::path_to_utf8(c);
    if (s.empty() || s == ".") continue;
    at /= c;
    if (++depth <= skip) continue;
    if (!platform::owned_by_this_account(at)) {
      log_line(LogLevel::Warn, quoted_path(at) + " belongs to another account: not acted on");
      return false;
    }
  }
  return true;
}

}  // namespace

bool lies_under_data_root(const fs::path& p) {
  return p.is_absolute() && !has_parent_component(p) && starts_with_data_root(p);
}

bool is_data_directory_valid(const fs::path& p) {
  log_line(LogLevel::Trace, label("is_data_directory_valid") + " called");
  log_line(LogLevel::Debug, "path:" + quoted_path(p));
  if (!p.is_absolute()) return false;
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::is_directory(st)) return false;
  if (has_parent_component(p)) return false;
  return starts_with_data_root(p) && all_this_accounts(p);
}

fs::path module_cache_dir(std::string_view domain_id, std::string_view project_id) {
  return join_path(join_path(join_path(join_path(data_root(), "domains"), "Cache"), domain_id), project_id);
}

}  // namespace vellora_launcher::cmd
