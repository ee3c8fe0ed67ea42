#include "shell/services/common.hpp"

namespace vellora_launcher::shell::services {

namespace {
const nlohmann::ordered_json* member(const nlohmann::ordered_json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> arg_string(const nlohmann::ordered_json& args, std::string_view name) {
  auto* m = member(args, name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::optional<std::uint64_t> arg_u64(const nlohmann::ordered_json& args, std::string_view name) {
  auto* m = member(args, name);
  if (!m || !m->is_number_integer() || (m->is_number_integer() && !m->is_number_unsigned() && m->get<std::int64_t>() < 0))
    return std::nullopt;
  return m->get<std::uint64_t>();
}

std::optional<std::int64_t> arg_i64(const nlohmann::ordered_json& args, std::string_view name) {
  auto* m = member(args, name);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned() && m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return m->get<std::int64_t>();
}

std::string invalid_arg(std::string_view command, std::string_view name) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`";
}

}  // namespace vellora_launcher::shell::services

#include <sodium.h>

namespace vellora_launcher::shell::services {

std::string base64_encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminator
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Accept the text with or without its "=" padding.
  std::string_view body = text;
  while (!body.empty() && body.back() == '=') body.remove_suffix(1);
  if (text.size() - body.size() > 2) return std::nullopt;
  std::string out(body.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), body.data(), body.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != body.data() + body.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace vellora_launcher::shell::services
