/*
 * Presents the built-in skills as a source provider whose answers are computed afresh from the
 * arguments. A refresh finds the saved built-in source by its stable id, merges the definitions
 * remembered in its metadata with those of the manifest, and wraps the result in a snapshot; the
 * member check builds the same kind of snapshot without earlier metadata. Export and restore are
 * counterparts: the portable form written by the first has the version, resource and empty
 * configuration that the second insists on. Failures come back as error values.
 */
#include "bundled_skills_provider.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"
#include "orvane/snapshot-format/validate.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::bootstrap::builtin_skills {

using source_contracts::KnownProviderSource;
using source_contracts::PortableLocator;
using source_contracts::SourceProviderError;

namespace {

source_contracts::SourceProviderId bundled_id() {
  return source_contracts::SourceProviderId::unchecked(std::string(provider_id));
}

// This build's manifest: no built-in skill content.
const std::vector<StoredDefinition>& manifest() {
  static const std::vector<StoredDefinition> definitions;
  return definitions;
}

nlohmann::json version_one() { return nlohmann::json{{"version", 1}}; }

SourceProviderError not_found() { return SourceProviderError("source_not_found", "Bundled source was not found", false); }

SourceProviderError invalid_configuration() {
  return SourceProviderError("invalid_saved_configuration", "invalid bundled source configuration", false);
}

// Both parts must match: a source that has the requested id but another provider key is not taken
// for the built-in one.
bool is_bundled(const KnownProviderSource& source, std::string_view id) {
  return source.source_id == id && source.provider_key == provider_key;
}

}  // namespace

// A list whose every element reads; anything else is no list at all.
std::vector<StoredDefinition> stored_definitions(const nlohmann::json& metadata) {
  // Metadata of another shape, such as null or an array, counts as remembering nothing rather than
  // as an error; the version beside the list is not looked at.
  if (!metadata.is_object()) return {};
  const auto entries = metadata.find("entries");
  if (entries == metadata.end() || !entries->is_array()) return {};
  std::vector<StoredDefinition> definitions;
  for (const auto& entry : *entries) {
    auto definition = stored_definition_from_json(entry);
    // One bad entry drops the whole list, including entries already read: of three entries where
    // the second lacks "en", the result is empty, not two definitions.
    if (!definition) return {};
    definitions.push_back(std::move(*definition));
  }
  return definitions;
}

std::string source_id() { return source_contracts::stable_source_id(bundled_id(), provider_key); }

std::string manifest_revision() { return base::sha256_hex(std::string_view()); }

// Writes the keys that stored_definition_from_json looks for, so the two must change together.
nlohmann::ordered_json to_json(const StoredDefinition& definition) {
  nlohmann::ordered_json json;
  json["id"] = definition.id;
  json["name"] = definition.name;
  json["displayName"] = definition.display_name;
  json["zhCn"] = definition.zh_cn;
  json["en"] = definition.en;
  return json;
}

std::optional<StoredDefinition> stored_definition_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  StoredDefinition definition;
  // Pairs each key with the member it fills, so one loop applies the same test to all five. A key
  // added here becomes required, and saved lists without it would then read as empty.
  const std::pair<const char*, std::string*> fields[] = {{"id", &definition.id},
                                                          {"name", &definition.name},
                                                          {"displayName", &definition.display_name},
                                                          {"zhCn", &definition.zh_cn},
                                                          {"en", &definition.en}};
  for (const auto& [key, target] : fields) {
    const auto it = value.find(key);
    // An empty string passes; a missing key, null or a number rejects the whole definition, and
    // the partly filled object is discarded.
    if (it == value.end() || !it->is_string()) return std::nullopt;
    *target = it->get<std::string>();
  }
  return definition;
}

// Merges through a map keyed by id, so the output order comes from the ids and not from the input.
// Later insertions win: with "b" and "a" remembered and a manifest holding a new "a", the entries
// are the new "a", then the old "b". The manifest loop must therefore stay after the remembered
// one.
nlohmann::json source_metadata(const std::optional<nlohmann::json>& previous) {
  std::map<std::string, StoredDefinition> by_id;
  if (previous) {
    for (auto& definition : stored_definitions(*previous)) by_id.insert_or_assign(definition.id, std::move(definition));
  }
  for (const auto& definition : manifest()) by_id.insert_or_assign(definition.id, definition);
  nlohmann::json entries = nlohmann::json::array();
  // Converting to plain nlohmann::json gives up the insertion order of to_json: its object keys
  // are sorted, so each entry is stored as displayName, en, id, name, zhCn.
  for (const auto& [_, definition] : by_id) entries.push_back(nlohmann::json(to_json(definition)));
  return nlohmann::json{{"version", 1}, {"entries", std::move(entries)}};
}

source_contracts::ProviderSourceSnapshot snapshot(nlohmann::json metadata) {
  return source_contracts::ProviderSourceSnapshot{std::string(provider_key), std::string(source_name),
                                                  std::string(locator),      manifest_revision(),
                                                  {},                        version_one(),
                                                  std::move(metadata)};
}

// Not removable and without a visible tab, which fits add always refusing: the source comes from
// refresh, not from a user's choice.
source_contracts::SourceProviderDescriptor BundledSkillsProvider::descriptor() const {
  using namespace source_contracts;
  SourceProviderDescriptor descriptor;
  descriptor.id = bundled_id();
  descriptor.display_name = std::string(source_name);
  descriptor.tab_visible = false;
  descriptor.tab_order = 0;
  descriptor.availability = SourceProviderAvailability::available();
  descriptor.discovery_mode = SourceDiscoveryMode::Provider;
  descriptor.refresh_scopes = {SourceRefreshScope::Provider};
  descriptor.removable = false;
  descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
  return descriptor;
}

auto BundledSkillsProvider::restore_configuration(const source_contracts::SourceObject& source,
                                                  std::optional<std::string_view> local_path) const
    -> Result<source_contracts::RestoredSourceConfiguration> {
  // The order of the tests decides which error is seen: a source that passes validation but has
  // version 2 gets configuration_version_unsupported even when its locator is wrong too.
  if (!snapshot_format::validate_source_object(source)) return std::unexpected(invalid_configuration());
  if (source.configuration_version != 1) {
    return std::unexpected(SourceProviderError("configuration_version_unsupported",
                                               "bundled configuration version is not supported", false));
  }
  const bool own_locator = source.locator == PortableLocator(PortableLocator::ProviderResource{std::string(provider_key)});
  const bool empty_configuration = source.configuration->is_object() && source.configuration->empty();
  // A local path is refused even when everything else fits, since the built-in source has no
  // folder to map.
  if (source.provider_id != provider_id || local_path || !empty_configuration || !own_locator) {
    return std::unexpected(invalid_configuration());
  }
  return source_contracts::RestoredSourceConfiguration{std::string(provider_key), std::string(locator), version_one(),
                                                       version_one()};
}

auto BundledSkillsProvider::export_configuration(const KnownProviderSource& source) const
    -> Result<source_contracts::PortableSourceConfiguration> {
  if (source.provider_key != provider_key || source.locator != locator) {
    return std::unexpected(SourceProviderError("provider_contract", "invalid bundled source identity", false));
  }
  return source_contracts::PortableSourceConfiguration{
      1, PortableLocator::ProviderResource{std::string(provider_key)}, nlohmann::json::object()};
}

auto BundledSkillsProvider::add(const source_contracts::SourceAddInput&,
                                const source_contracts::SourceCancellationToken&) const
    -> Result<source_contracts::ProviderSourceSnapshot> {
  return std::unexpected(SourceProviderError("operation_not_supported", "Bundled Skills cannot be added", false));
}

auto BundledSkillsProvider::refresh(std::optional<std::string_view> target,
                                    const std::vector<KnownProviderSource>& sources,
                                    const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderRefreshResult> {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  source_contracts::ProviderRefreshResult result;
  if (target) {
    // A target must already be among the saved sources. Without a target an empty list is fine and
    // yields a snapshot with no remembered definitions.
    const bool saved = std::any_of(sources.begin(), sources.end(),
                                   [&](const KnownProviderSource& source) { return is_bundled(source, *target); });
    if (!saved) return std::unexpected(not_found());
    result.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Targeted, {std::string(*target)}};
  }
  const std::string id = source_id();
  std::optional<nlohmann::json> previous;
  // When several sources carry the id, the last one's metadata is used. If none does, previous
  // stays empty and the merge starts from the manifest alone.
  for (const auto& source : sources) {
    if (source.source_id == id) previous = source.metadata;
  }
  result.snapshots.push_back(snapshot(source_metadata(previous)));
  return result;
}

auto BundledSkillsProvider::read(const source_contracts::ProviderReadRequest&,
                                 const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<content_contracts::ContentBundle> {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  return std::unexpected(SourceProviderError("source_member_missing", "Bundled Skill is unavailable", false));
}

auto BundledSkillsProvider::check_member(const source_contracts::ProviderMemberCheckRequest& request,
                                         const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderMemberCheckResult> {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  // An unknown source is an error, while the known one yields a successful result that says
  // Missing, whichever member was asked for.
  if (!is_bundled(request.source, source_id())) return std::unexpected(not_found());
  // The member would be looked up among the fresh snapshot's members; this build has none.
  return source_contracts::ProviderMemberCheckResult{
      source_contracts::ProviderMemberCheckResult::Missing{snapshot(source_metadata(std::nullopt)), {}}};
}

// Succeeds without looking at the source, because no operation here keeps anything open between
// calls.
auto BundledSkillsProvider::release(const KnownProviderSource&) const -> Result<void> { return {}; }

}  // namespace orvane::bootstrap::builtin_skills
