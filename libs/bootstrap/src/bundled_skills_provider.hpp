#pragma once
// The skills that ship with the program, offered as one ordinary source ("Built-in Skills") of
// the provider "bundled-skills", so that they go through discovery, decisions and the library
// like any other source.
//
// This build ships no built-in skill content: its manifest is empty. A refresh therefore gives
// the source without members, keeping in its metadata the definitions that earlier builds
// remembered; reading a member always fails. Every operation is a pure function of its
// arguments; the provider holds no state and may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/source-contracts/source_provider_capability.hpp"

namespace orvane::bootstrap::builtin_skills {

inline constexpr std::string_view provider_id = "bundled-skills";
inline constexpr std::string_view source_name = "Built-in Skills";
inline constexpr std::string_view provider_key = "bundle";
inline constexpr std::string_view locator = "bundled://skills";

// The stable source id of the one built-in source.
std::string source_id();
// Lowercase hex SHA-256 of this build's manifest (empty: the hash of no bytes). The source's
// revision; the runtime refreshes the saved source whenever its revision differs.
std::string manifest_revision();

// One remembered built-in definition; the texts are its description in the two interface
// languages. JSON {"id","name","displayName","zhCn","en"}, all five required strings; unknown
// keys are ignored.
struct StoredDefinition {
  std::string id;
  std::string name;
  std::string display_name;
  std::string zh_cn;
  std::string en;
  friend bool operator==(const StoredDefinition&, const StoredDefinition&) = default;
};

nlohmann::ordered_json to_json(const StoredDefinition& definition);
std::optional<StoredDefinition> stored_definition_from_json(const nlohmann::json& value);

// The definitions a source's metadata remembers, in their order; a missing or unreadable list
// (any entry that does not read) is empty.
std::vector<StoredDefinition> stored_definitions(const nlohmann::json& metadata);

// {"version":1,"entries":[...]}: the remembered definitions of the previous metadata (a
// missing or unreadable list counts as empty), then this build's, one per id, in id order.
nlohmann::json source_metadata(const std::optional<nlohmann::json>& previous);

// The built-in source with the given metadata and this build's members (none).
source_contracts::ProviderSourceSnapshot snapshot(nlohmann::json metadata);

class BundledSkillsProvider final : public source_contracts::SourceProviderCapability {
public:
  source_contracts::SourceProviderDescriptor descriptor() const override;
  // Accepts only the built-in source's own portable form (version 1, resource "bundle", an
  // empty configuration, no mapping).
  Result<source_contracts::RestoredSourceConfiguration> restore_configuration(
      const source_contracts::SourceObject& source, std::optional<std::string_view> local_path) const override;
  Result<source_contracts::PortableSourceConfiguration> export_configuration(
      const source_contracts::KnownProviderSource& source) const override;
  // Always "operation_not_supported": the built-in source is never added by hand.
  Result<source_contracts::ProviderSourceSnapshot> add(
      const source_contracts::SourceAddInput& input,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderRefreshResult> refresh(
      std::optional<std::string_view> target, const std::vector<source_contracts::KnownProviderSource>& sources,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  // Always "source_member_missing" (or the cancelled error).
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest& request,
                                                const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<source_contracts::ProviderMemberCheckResult> check_member(
      const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) const override;
  Result<void> release(const source_contracts::KnownProviderSource& source) const override;
};

}  // namespace orvane::bootstrap::builtin_skills
