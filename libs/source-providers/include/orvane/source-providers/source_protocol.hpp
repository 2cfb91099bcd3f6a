#pragma once
// What the host and a source extension exchange: the three answer records (a normalized input,
// an access plan, a read plan), their strict readers, how a failed call's text becomes a provider
// error, and the checks every answer passes before the host acts on it.
//
// Readers refuse anything but the record's shape: an unknown, repeated or missing key, a value of
// the wrong type, text after the value. A missing optional key and an explicit null both read as
// absent. Every refusal here is "provider_contract" without field, not retryable (callers that
// report another error, such as export and restore, replace it). Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::source_providers::wasm_source::protocol {

using source_contracts::SourceProviderError;

inline constexpr std::string_view provider_contract_code = "provider_contract";

// The answer of `normalize-input`.
struct NormalizedInput {
  std::string provider_key;
  std::map<std::string, std::string> canonical_input;
  friend bool operator==(const NormalizedInput&, const NormalizedInput&) = default;
};

// The answer of `plan-add` and `plan-refresh` (and each entry of `plan-discover`'s array).
struct SourceAccessPlan {
  std::string backend;  // "local" or "git"; anything else is refused when executed
  std::string provider_key;
  std::string name;
  std::string locator;
  std::optional<std::string> remote;
  std::optional<std::string> reference;
  std::optional<std::string> subpath;
  std::optional<std::string> root;
  base::JsonValue provider_state;
  base::JsonValue metadata;
  std::optional<std::uint32_t> configuration_restored_version;
  friend bool operator==(const SourceAccessPlan&, const SourceAccessPlan&) = default;
};

// The answer of `plan-read`.
struct ReadPlan {
  std::string backend;
  std::string source_id;
  std::string revision;
  std::string locator;
  std::string relative_path;
  std::string content_path;
  friend bool operator==(const ReadPlan&, const ReadPlan&) = default;
};

std::expected<NormalizedInput, SourceProviderError> read_normalized_input(std::string_view text);
std::expected<SourceAccessPlan, SourceProviderError> read_access_plan(std::string_view text);
std::expected<std::vector<SourceAccessPlan>, SourceProviderError> read_access_plans(std::string_view text);
std::expected<ReadPlan, SourceProviderError> read_read_plan(std::string_view text);

// The error of a failed call: "cancelled" (retryable), "invalid_input", "unsafe_content" and
// "operation_not_supported" keep their text as code and message; any other text (the
// extension's own code, a limit, a trap, a time-out) is "provider_contract" with the text.
SourceProviderError guest_error(std::string_view text);
// The same of a failed call's text, its code kept as the cause (a map for `base::failure_as`).
inline constexpr auto guest_failure = [](const auto& failure) {
  return base::caused_by(guest_error(failure.message()), failure);
};

// A remote the host hands to git (the three plain forms; see `valid_git_remote`).
bool valid_remote(std::string_view text);

// Which repository an acceptable remote names: the host lowercased, the path without a final
// ".git" (when longer than three characters), lowercased too for the GitHub host.
struct GitRemoteIdentity {
  std::string host;
  std::string path;
  friend bool operator==(const GitRemoteIdentity&, const GitRemoteIdentity&) = default;
};
std::optional<GitRemoteIdentity> git_remote_identity(std::string_view text);

// Non-empty key, name and locator ("empty source identity"); a provider state object whose
// "version" is a JSON integer of zero or more ("source state has no version").
std::expected<void, SourceProviderError> validate_source_identity(const SourceAccessPlan& plan);

// A canonical "url" must name the same remote as the typed one ("normalized Git remote differs
// from user input"); inputs without "url", equal texts, or two texts that are no remotes pass.
std::expected<void, SourceProviderError> validate_normalized_input(const source_contracts::SourceAddInput& input,
                                                                   const std::map<std::string, std::string>& canonical);

// `plan-add`: the normalized key ("add plan differs from normalized source key"), for "git" the
// input's remote ("Git remote differs from user input"), for "local" the input's path ("local
// root differs from user input").
std::expected<void, SourceProviderError> check_add_plan(const source_contracts::SourceAddInput& input,
                                                        std::string_view normalized_key,
                                                        const SourceAccessPlan& plan);

// `plan-refresh` of a refresh: key and locator unchanged ("refresh changed source identity").
std::expected<void, SourceProviderError> check_refresh_plan(const source_contracts::KnownProviderSource& source,
                                                            const SourceAccessPlan& plan);

// `plan-refresh` before a management operation: the identity checks, then a git plan of the
// saved key and locator with a valid remote equal to the locator, no subpath, and a saved revision
// of 40 or 64 hexadecimal digits ("management plan changed saved source identity").
std::expected<void, SourceProviderError> check_management_plan(const source_contracts::KnownProviderSource& source,
                                                               const SourceAccessPlan& plan);

// `plan-read`: the request's source id, revision, locator and relative path, and the content path
// its read token names ("read plan changed candidate identity").
std::expected<void, SourceProviderError> check_read_plan(const source_contracts::ProviderReadRequest& request,
                                                         std::string_view content_path, const ReadPlan& plan);

// A revision git can read back as one commit: 40 or 64 hexadecimal digits, either case.
bool is_commit_revision(std::string_view revision);

// The error of a failed check.
SourceProviderError contract_error(std::string_view message);

// Compact text of what the host sends (`base::compact_json`); a value that cannot be written is
// "provider_contract" with the writer's text.
std::expected<std::string, SourceProviderError> write_input(const nlohmann::ordered_json& value);
std::expected<std::string, SourceProviderError> write_input(const nlohmann::json& value);

}  // namespace orvane::source_providers::wasm_source::protocol
