#include "orvane/extension-runtime/package_error.hpp"

#include <array>

namespace orvane::extension_runtime {

std::string_view PackageError::code() const {
  constexpr std::array<std::string_view, 4> codes = {"package_io", "invalid_package", "invalid_manifest",
                                                     "invalid_wasm"};
  return codes[static_cast<std::size_t>(kind_)];
}

std::string PackageError::message() const { return std::string(code()) + ": " + detail_; }

}  // namespace orvane::extension_runtime
