#include "shell/services/common.hpp"

namespace vellora_launcher::shell::services {

namespace {
const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> arg_string(const nlohmann::json& args, std::string_view name) {
  auto* m = member(args, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::uint64_t> arg_u64(const nlohmann::json& args, std::string_view name) {
  auto* m = member(args, name);
  if (!m || !m->is_number_integer() || (m->is_number_integer() && !m->is_number_unsigned() && m->get<std::int64_t>() < 0))
    return std::nullopt;
  return m->get<std::uint64_t>();
}

std::optional<std::int64_t> arg_i64(const nlohmann::json& args, std::string_view name) {
  auto* m = member(args, name);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return m->get<std::int64_t>();
}

std::string invalid_arg(std::string_view command, std::string_view name) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`";
}

}  // namespace vellora_launcher::shell::services
