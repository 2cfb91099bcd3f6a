/*
 * Turns an error code into a short text: ENOENT becomes "enoent", while a code from another
 * category, or without an errno name, becomes category and number, such as "iostream_1".
 */
#include "orvane/base/error_cause.hpp"

#include <cstring>

namespace orvane::base {

std::string system_cause(std::error_code error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    if (const char* name = strerrorname_np(error.value())) {
      std::string code(name);
      for (char& c : code) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return code;
    }
  }
  return std::string(error.category().name()) + "_" + std::to_string(error.value());
}

}  // namespace orvane::base
