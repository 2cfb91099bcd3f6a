#pragma once
// The answer of a command whose back-end operation this build does not offer yet.

#include <string>

#include "output.hpp"

namespace orvane::cli {

inline CommandError unavailable(const std::string& command) {
  return CommandError{bootstrap::RuntimeError::public_code("operation_not_supported",
                                                           command + " is not available in this build")};
}

}  // namespace orvane::cli
