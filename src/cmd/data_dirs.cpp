#include "cmd/data_dirs.hpp"

#include <vector>

#include "cmd/cmd_log.hpp"
#include "cmd/config_store.hpp"
#include "common/text.hpp"
#include "common/utf8_path.hpp"
#include "paths/paths.hpp"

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
  return starts_with_data_root(p);
}

fs::path module_cache_dir(std::string_view domain_id, std::string_view project_id) {
  return join_path(join_path(join_path(join_path(data_root(), "domains"), "Cache"), domain_id), project_id);
}

}  // namespace vellora_launcher::cmd
