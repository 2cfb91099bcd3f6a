/*
 * Formats an error number as text, such as "No such file or directory (os error 2)".
 */
#include "orvane/base/os_error_text.hpp"

#include <cstring>

namespace orvane::base {

std::string os_error_text(std::string_view description, int error_number) {
  std::string text(description);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ')';
  return text;
}

std::string system_error_text(int error_number) {
  // glibc answers null for a number it does not know; the text then shows that number twice.
  const char* description = ::strerrordesc_np(error_number);
  if (description) return os_error_text(description, error_number);
  return os_error_text("Unknown error " + std::to_string(error_number), error_number);
}

}  // namespace orvane::base
