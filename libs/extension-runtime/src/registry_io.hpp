#pragma once
// The registry's file calls on its own files and folders: a failed one is an I/O error naming what
// was done and the path, "cannot open /data/extensions/registry.json: Permission denied".

#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/registry_error.hpp"

namespace orvane::extension_runtime {

inline RegistryError io_error(std::string_view what, const std::filesystem::path& path, std::error_code error) {
  return RegistryError::io(std::string(what) + " " + path.string() + ": " + std::strerror(error.value()));
}

// One call on `path`, its failure as `io_error` words it.
template <class T>
std::expected<T, RegistryError> io_step(std::string_view what, const std::filesystem::path& path,
                                        std::expected<T, std::error_code> result) {
  return base::failure_as(std::move(result),
                          [what, &path](const std::error_code& error) { return io_error(what, path, error); });
}

}  // namespace orvane::extension_runtime
