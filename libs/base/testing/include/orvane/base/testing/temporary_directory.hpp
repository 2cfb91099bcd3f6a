#pragma once
// Temporary directories for tests and benchmarks. There a folder that cannot be made ends the run, so
// the failure is thrown: GoogleTest reports it as the test's failure, a benchmark stops with its message.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/temporary_directory.hpp"

namespace orvane::base::testing {

// TemporaryDirectory::create, throwing std::runtime_error (code and message) when it fails.
inline TemporaryDirectory temporary_directory(std::string_view prefix = "orvane-",
                                              const std::filesystem::path& parent = {}) {
  auto made = TemporaryDirectory::create(prefix, parent);
  if (!made) throw std::runtime_error(std::string(made.error().code()) + ": " + std::string(made.error().message()));
  return std::move(*made);
}

}  // namespace orvane::base::testing
