#pragma once
// The checks every source a provider returns passes before it is stored. Providers (extension
// providers among them) are not trusted: incomplete identities, unversioned or oversized JSON
// state, unsafe or duplicate member paths are refused, and the stable source and candidate ids
// are derived here. Pure functions.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/source-contracts/source_contracts_error.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::discovery::validation {

// Limits on what a provider hands back, in bytes (JSON values in their compact text).
inline constexpr std::size_t max_provider_state_bytes = 65'536;
inline constexpr std::size_t max_metadata_bytes = 65'536;
inline constexpr std::size_t max_read_token_bytes = 8'192;
inline constexpr std::size_t max_member_description_bytes = 65'536;

// A JSON object whose "version" is a non-negative integer and whose compact text is at most
// `maximum` bytes. Refusals are the provider contract case: "<name> must be a versioned JSON
// object" or "<name> exceeds <maximum> bytes".
std::expected<void, SourceLifecycleError> validate_state(std::string_view name, const nlohmann::json& value,
                                                         std::size_t maximum);

// The projection to store for one returned source: source id from the descriptor's id and the
// provider key, one item per member (normalised relative path, stable candidate id), status
// ready, texts as given (not trimmed), no portable configuration. Every refusal is the provider
// contract case; the first failing rule wins:
//   "provider source identity, name, locator, and revision are required" (a blank one);
//   the state rule for "provider_state" and "metadata";
//   "provider <id> returned unsupported content kind Skill" (the descriptor lists no kind);
//   the relative path rule's own message;
//   "provider member name and optional description or content hash are invalid" (an empty
//     name key, a blank content hash, a blank or oversized description);
//   the state rule for "read_token";
//   "provider <id> returned a duplicate relative path" (after normalisation).
std::expected<sources::SourceProjection, SourceLifecycleError> validate_projection(
    const source_contracts::SourceProviderDescriptor& descriptor, const source_contracts::ProviderSourceSnapshot& snapshot);

// A member's place in its source: its normalised relative path and its stable candidate id, which
// the path rule alone can refuse (with its own code and message).
struct MemberIdentity {
  std::string relative_path;
  std::string item_id;
};
std::expected<MemberIdentity, source_contracts::SourceContractsError> member_identity(std::string_view source_id,
                                                                                      std::string_view relative_path);

// A provider's answer to restoring a saved configuration: provider key and locator non-empty
// without control characters, provider state and metadata passing the state rule. Refusal:
// "provider_contract" "restored source configuration is invalid", not retryable.
std::expected<void, source_contracts::SourceProviderError> validate_restored(
    const source_contracts::RestoredSourceConfiguration& restored);

}  // namespace orvane::discovery::validation
