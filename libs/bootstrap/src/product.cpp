/*
 * Supplies the product's identity from the build settings, reads the process environment, and
 * picks the default data directory from it. The directory function takes its lookup as an
 * argument, so it can run on other values than the real environment.
 */
#include "orvane/bootstrap/product.hpp"

#include <cstdlib>

#include "orvane/base/build_settings.hpp"

namespace orvane::bootstrap {

ProductIdentity product() {
  return ProductIdentity{std::string(base::product_name), std::string(base::bundle_identifier)};
}

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view need not be, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied because a later change to the environment may invalidate the pointer. A variable set
    // to nothing gives an empty string, not none.
    return std::string(value);
  };
}

std::expected<std::filesystem::path, base::Error> default_data_directory(const EnvironmentLookup& environment) {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
  if (auto xdg = environment("XDG_DATA_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg) / base::bundle_identifier;
  // Reached when XDG_DATA_HOME is unset, empty or relative: HOME=/home/u gives
  // /home/u/.local/share/ and the bundle identifier.
  if (auto home = environment("HOME"); home && !home->empty() && std::filesystem::path(*home).is_absolute())
    return std::filesystem::path(*home) / ".local" / "share" / base::bundle_identifier;
  return std::unexpected(base::Error("data_directory_unavailable",
                                     "neither XDG_DATA_HOME nor HOME names an absolute directory"));
}

}  // namespace orvane::bootstrap
