#pragma once
// How a local provider turns a saved absolute path into a portable locator when it exports a
// source: inside the home directory it becomes home-relative, outside it stays absolute with
// this device's platform ("linux").

#include <expected>
#include <string>
#include <string_view>

#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"

namespace orvane::source_contracts {

// "invalid_saved_configuration", "saved source configuration cannot be represented safely",
// no field, not retryable, not a warning.
SourceProviderError invalid_saved_configuration();

// The home-relative path text of `remainder` (what is left of a path after the home directory):
// its components without empty or "." ones, joined by "/" with no leading or trailing "/".
std::string home_relative_path_text(std::string_view remainder);

// Refuses a relative path and a path with a ".." component (`invalid_saved_configuration`).
// A path that lies under `home` component by component gives `HomeRelative` (the home itself
// gives the empty path); any other gives `OriginalAbsolute` with `portable_platform` and the
// saved path text unchanged.
std::expected<PortableLocator, SourceProviderError> portable_local_locator(std::string_view saved_path,
                                                                          std::string_view home);

}  // namespace orvane::source_contracts
