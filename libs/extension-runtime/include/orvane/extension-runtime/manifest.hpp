#pragma once
// The manifest `extension.toml` of an extension package: who the extension is, which of the two
// kinds it is, what it asks for, and the fixed facts the host needs before it runs guest code.
//
// Reading and checking are separate steps: `read_manifest` (the TOML text) and
// `manifest_from_json` (the JSON form inside an install preview) fill the record with the
// reading rules only (required keys, types, defaults, unknown keys ignored); `validate_manifest`
// is the one check every manifest passes before the system trusts it. All of them are pure
// functions and may run on any thread. Every failure is a `PackageError` of kind
// `InvalidManifest`.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/extension-runtime/package_error.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"

namespace orvane::extension_runtime {

// The two extension kinds, as the manifest's `capabilities` and the registry name them.
inline constexpr std::string_view agent_capability = "agent.v1";
inline constexpr std::string_view source_capability = "source-provider.v1";

// Fields in declaration order; the TOML and JSON keys are the field names.
struct ExtensionManifest {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string version;
  std::string publisher;
  std::uint32_t api_major = 0;
  std::vector<std::string> platforms;
  std::vector<std::string> capabilities;
  // As listed; the requested set is the set of these.
  std::vector<Permission> permissions;
  // Agent extensions.
  std::string agent_id;
  std::string cli_program;
  std::string skill_root;
  std::vector<std::string> subagent_roots;
  // Shared configuration file (relative to home) -> the key path the subagent support may write.
  std::map<std::string, std::vector<std::string>> subagent_shared_config;
  // Source extensions.
  std::optional<std::string> provider_id;
  std::optional<std::string> source_descriptor_json;
  // Read roots below home, paired with file_sources, history_files and history_sqlite.
  std::vector<std::string> file_source_roots;
  std::vector<std::string> history_file_roots;
  std::vector<std::string> history_sqlite_roots;

  PermissionSet requested_permissions() const { return {permissions.begin(), permissions.end()}; }

  // The provider descriptor of a source extension, read strictly from `source_descriptor_json`:
  // the text must be a JSON object without `availability` (the host supplies it, and always as
  // available); a key given twice counts once, with its last value.
  std::expected<source_contracts::SourceProviderDescriptor, PackageError> source_descriptor() const;

  friend bool operator==(const ExtensionManifest&, const ExtensionManifest&) = default;
};

// Reads the text of `extension.toml`: UTF-8 first, then TOML (a key given twice is refused),
// then the manifest's keys.
std::expected<ExtensionManifest, PackageError> read_manifest(std::string_view text);

// The JSON form: every key present in declaration order, absent optional texts as null.
nlohmann::ordered_json to_json(const ExtensionManifest& manifest);
// Reads the JSON form with the TOML form's rules; null stands for an absent optional text.
std::expected<ExtensionManifest, PackageError> manifest_from_json(const nlohmann::json& value);

// Every rule, in a fixed order; the first broken rule is the answer. For a source extension it
// reads the descriptor (`source_descriptor`) and checks it against the manifest.
std::expected<void, PackageError> validate_manifest(const ExtensionManifest& manifest);

// The steps of `validate_manifest` that others also run on their own.
std::expected<void, PackageError> validate_description(const std::optional<std::string>& description);
std::expected<void, PackageError> validate_source_form(const source_contracts::SourceProviderDescriptor& descriptor);
std::expected<void, PackageError> validate_subagent_scopes(const ExtensionManifest& manifest);
std::expected<void, PackageError> validate_read_roots(const ExtensionManifest& manifest);

}  // namespace orvane::extension_runtime
