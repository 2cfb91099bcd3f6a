/*
 * Turns what a provider says about one source into the projection that gets stored, refusing it at
 * the first rule it breaks. validate_projection checks the source's own texts, then its two JSON
 * values through validate_state, and only then walks the members, deriving each one's path and id
 * with member_identity from the source id computed just before. validate_restored applies the same
 * state rule to a restored configuration but folds every refusal into one fixed error. Nothing is
 * kept between calls, and a refusal hands back no partly built projection.
 */
#include "projection_checks.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::discovery::validation {

using content_contracts::ContentKind;
using source_contracts::SourceProviderError;

namespace {

// The JSON library holds an integer as signed or unsigned depending on how the value was made, so
// both forms are accepted. A 3 passes either way, while -1 and the floating-point 1.0 do not.
bool is_version(const nlohmann::json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// An absent description passes, but a blank one is refused rather than read as absent. The size is
// in bytes, not characters: 65536 pass, 65537 do not.
bool valid_description(const std::optional<std::string>& description) {
  return !description || (description->size() <= max_member_description_bytes && !base::is_blank(*description));
}

// What the provider answered breaks the contract the way the refusal says.
SourceLifecycleError contract_broken(const source_contracts::SourceContractsError& refusal) {
  return base::caused_by(SourceLifecycleError::provider_contract(std::string(refusal.message())), refusal);
}

}  // namespace

std::expected<void, SourceLifecycleError> validate_state(std::string_view name, const nlohmann::json& value,
                                                         std::size_t maximum) {
  const auto version = value.is_object() ? value.find("version") : value.end();
  // The tests run left to right, so the iterator is dereferenced only once the value is known to
  // be an object that has the member.
  if (!value.is_object() || version == value.end() || !is_version(*version)) {
    return std::unexpected(SourceLifecycleError::provider_contract(std::string(name) + " must be a versioned JSON object"));
  }
  std::size_t size = 0;
  // dump throws when a string in the value is not valid UTF-8. Catching it here keeps the promise
  // that a bad value comes back as a refusal and not as an exception.
  try {
    size = value.dump().size();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(SourceLifecycleError::provider_contract(error.what()));
  }
  if (size > maximum) {
    return std::unexpected(SourceLifecycleError::provider_contract(std::string(name) + " exceeds " +
                                                                   std::to_string(maximum) + " bytes"));
  }
  return {};
}

std::expected<sources::SourceProjection, SourceLifecycleError> validate_projection(
    const source_contracts::SourceProviderDescriptor& descriptor, const source_contracts::ProviderSourceSnapshot& snapshot) {
  const std::string& provider = descriptor.id.text();
  if (base::is_blank(snapshot.provider_key) || base::is_blank(snapshot.name) || base::is_blank(snapshot.locator) ||
      base::is_blank(snapshot.revision)) {
    return std::unexpected(
        SourceLifecycleError::provider_contract("provider source identity, name, locator, and revision are required"));
  }
  ORVANE_TRY_VOID(validate_state("provider_state", snapshot.provider_state, max_provider_state_bytes));
  ORVANE_TRY_VOID(validate_state("metadata", snapshot.metadata, max_metadata_bytes));

  sources::SourceProjection projection;
  // Only the provider's id and its key go in, so a new name, locator or revision leaves this id,
  // and the member ids built on it, unchanged.
  projection.id = source_contracts::stable_source_id(descriptor.id, snapshot.provider_key);
  projection.provider_id = provider;
  projection.provider_key = snapshot.provider_key;
  projection.name = snapshot.name;
  projection.locator = snapshot.locator;
  projection.revision = snapshot.revision;
  projection.provider_state = snapshot.provider_state;
  projection.metadata = snapshot.metadata;
  projection.status = sources::SourceStatus::Ready;

  std::set<std::string> seen;
  for (const auto& member : snapshot.members) {
    // Because the test sits inside the loop, a descriptor without kinds is refused only when there
    // is a member; a source with no members still passes.
    if (descriptor.supported_kinds.empty()) {
      return std::unexpected(SourceLifecycleError::provider_contract(
          "provider " + provider + " returned unsupported content kind " +
          std::string(content_contracts::member_name(ContentKind::Skill))));
    }
    ORVANE_TRY(identity, base::failure_as(member_identity(projection.id, member.relative_path), contract_broken));
    const bool hash_valid = !member.content_hash || !base::is_blank(*member.content_hash);
    if (content_contracts::name_key(member.name).empty() || !hash_valid || !valid_description(member.description)) {
      return std::unexpected(SourceLifecycleError::provider_contract(
          "provider member name and optional description or content hash are invalid"));
    }
    ORVANE_TRY_VOID(validate_state("read_token", member.read_token, max_read_token_bytes));
    // Compared after normalisation, so two spellings of one path collide. The set takes a copy,
    // which is why the path can still be moved into the item below.
    if (!seen.insert(identity->relative_path).second) {
      return std::unexpected(
          SourceLifecycleError::provider_contract("provider " + provider + " returned a duplicate relative path"));
    }
    projection.items.push_back(sources::ProjectionItem{std::move(identity->item_id), ContentKind::Skill, member.name,
                                                       std::move(identity->relative_path), member.description,
                                                       member.content_hash, member.read_token});
  }
  return projection;
}

// The id is computed from the normalised path, so normalising has to come first. Stored
// projections and scan previews both get their ids here, so a member seen in a preview has the
// same id once it is stored, given the same source id.
std::expected<MemberIdentity, source_contracts::SourceContractsError> member_identity(std::string_view source_id,
                                                                                      std::string_view relative_path) {
  ORVANE_TRY(path, source_contracts::normalize_source_relative_path(relative_path));
  ORVANE_TRY(item_id, source_contracts::stable_candidate_id(source_id, ContentKind::Skill, *path));
  return MemberIdentity{std::move(*path), std::move(*item_id)};
}

std::expected<void, SourceProviderError> validate_restored(const source_contracts::RestoredSourceConfiguration& restored) {
  const auto sound_text = [](const std::string& text) { return !text.empty() && !base::has_control_character(text); };
  // The results of validate_state are used only as yes or no; their messages are dropped in favour
  // of the one below.
  if (sound_text(restored.provider_key) && sound_text(restored.locator) &&
      validate_state("restored configuration", restored.provider_state, max_provider_state_bytes) &&
      validate_state("restored configuration", restored.metadata, max_metadata_bytes)) {
    return {};
  }
  return std::unexpected(SourceProviderError("provider_contract", "restored source configuration is invalid", false));
}

}  // namespace orvane::discovery::validation
