/*
 * Writes the "(os error N)" suffix in one place, in the very form that mentions_os_error searches
 * for, and lets an error_code's category decide how its number is read.
 */
#include "platform/os_error.hpp"

#include <cctype>

namespace vellora_launcher::platform {

std::string os_error_text(std::string_view description, int code) {
  std::string out(description);
  out += " (os error ";
  out += std::to_string(code);
  out += ')';
  return out;
}

bool mentions_os_error(std::string_view text, int code) {
  const std::string needle = "os error " + std::to_string(code);
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    // A digit right after the match means a longer number, so the search goes on: for code 5, "os
    // error 50, os error 5" matches at the second.
    std::size_t end = at + needle.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

OsError os_error_from(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os_error_from_native(ec.value());
  if (ec.category() == std::generic_category()) return os_error_from_errno(ec.value());
  return {ec.value(), os_error_text(ec.message(), ec.value())};
}

}  // namespace vellora_launcher::platform
