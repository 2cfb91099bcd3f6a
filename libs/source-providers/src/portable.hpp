#pragma once
// The device-independent configuration of saved sources: writing a local or remote source as a
// `SourceObject`, and checking and turning a received one back into this device's terms.
// Every refusal is a `SourceProviderError` without field, not retryable:
//   "invalid_saved_configuration" "saved source configuration cannot be represented safely"
//   "configuration_version_unsupported" "saved configuration version is not supported"
//   "source_path_mapping_required" "choose a device location for this saved source"
//   "invalid_source_mapping" "source mapping must be a valid absolute device path"
//   "unsafe_content" "invalid Git reference"; "invalid_input" with a refused subpath.
// Absolute paths are written with platform "linux"; "macos" and "linux" paths are both usable
// here. Nothing is written to disk. Pure functions.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::source_providers::portable {

using source_contracts::SourceObject;
using source_contracts::SourceProviderError;

// A local source: home-relative when the locator lies inside `home`, else original-absolute;
// `configuration` carries the listed metadata keys that the source has, unchanged.
std::expected<SourceObject, SourceProviderError> local(const source_contracts::KnownProviderSource& source,
                                                       std::string_view home, std::string_view provider_id,
                                                       const std::vector<std::string>& carried_keys);

// A git source: the remote address with {"reference", "subpath"} (the subpath normalised).
std::expected<SourceObject, SourceProviderError> remote(const source_contracts::KnownProviderSource& source,
                                                        std::string_view provider_id, std::string address,
                                                        std::string_view reference, std::string_view subpath);

namespace restore {

// One entry of a project-history source's "locators": {"id","name"} or ["id","name"].
struct Locator {
  std::string id;
  std::string name;
  friend bool operator==(const Locator&, const Locator&) = default;
};
std::expected<Locator, std::string> locator_from_json(const nlohmann::json& value);

// The snapshot format's source rules, the provider id, the allowed configuration keys and
// configuration version 1.
std::expected<void, SourceProviderError> definition(const SourceObject& source, std::string_view provider_id,
                                                    const std::vector<std::string>& allowed_keys);

// The source's folder on this device: the chosen location when given, else the home-relative
// path under `home` or the recorded absolute path.
std::expected<std::string, SourceProviderError> local_root(const SourceObject& source, std::string_view home,
                                                           std::optional<std::string_view> chosen_location);

// Provider key and locator = the local root; provider state {"version": 1}; metadata = the
// configuration with "version": 1.
std::expected<source_contracts::RestoredSourceConfiguration, SourceProviderError> local_state(
    const SourceObject& source, std::string_view home, std::optional<std::string_view> chosen_location);

std::expected<source_contracts::RestoredSourceConfiguration, SourceProviderError> restore_agent(
    const SourceObject& source, std::string_view home, std::optional<std::string_view> chosen_location);

std::expected<source_contracts::RestoredSourceConfiguration, SourceProviderError> restore_history(
    const SourceObject& source, std::string_view home, std::optional<std::string_view> chosen_location);

// The locator text of the source on this device: the local root, or a remote's address.
std::expected<std::string, SourceProviderError> device_locator(const SourceObject& source, std::string_view home,
                                                               std::optional<std::string_view> chosen_location);

}  // namespace restore
}  // namespace orvane::source_providers::portable
