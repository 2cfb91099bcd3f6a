#pragma once
// The product's identity as this build was configured, and the data directory both programs
// use by default.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"

namespace orvane::bootstrap {

struct ProductIdentity {
  std::string display_name;
  std::string bundle_identifier;
  friend bool operator==(const ProductIdentity&, const ProductIdentity&) = default;
};

// From the build settings; cannot fail, as the values are fixed when the program is built.
ProductIdentity product();

// Reads one environment variable (unset: nothing).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvironmentLookup process_environment();

// `$XDG_DATA_HOME/<bundle id>` when XDG_DATA_HOME is an absolute path, else
// `$HOME/.local/share/<bundle id>`. "data_directory_unavailable" when neither is usable.
std::expected<std::filesystem::path, base::Error> default_data_directory(
    const EnvironmentLookup& environment = process_environment());

}  // namespace orvane::bootstrap
