/*
 * Turns store failures into errors with a known code and derives the tokens that tie a
 * confirmation to the facts it was given for. A failure is classified by its own code first and by
 * the start of its text second, with state_failed as the last resort. The tokens are pure digests
 * of their inputs, so a caller checks one by computing it again, and nothing has to be remembered
 * between preview and commit.
 */
#include "support.hpp"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/agent-applications/application_projection.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "applications.hpp"

namespace orvane::skills::support {
namespace {

// Raise the size with every code added. A size that is too large would leave empty entries at the
// end, and an empty code matches an empty text.
constexpr std::array<std::string_view, 28> skills_store_codes = {
    "preview_stale", "agent_conflict_stale", "application_committed_cleanup_pending", "original_content_unavailable",
    "agent_original_restore_required", "original_export_destination_exists", "original_export_destination_invalid",
    "original_content_modified", "source_conflict_stale", "busy", "subagent_skill_referenced", "subagent_state_stale",
    "version_not_found", "version_artifact_missing", "version_artifact_changed", "state_incomplete",
    "application_state_stale", "application_request_conflict", "application_request_rolled_back",
    "application_recovery_required", "invalid_application_request", "no_detected_agents", "agent_root_unwritable",
    "agent_root_unavailable", "center_content_missing", "link_unsupported", "link_creation_failed",
    "agent_folder_unsupported"};

// The first store code that the text equals or that it starts with followed by ":".
SkillsError text_operation_error(std::string_view failure) {
  for (std::string_view code : skills_store_codes) {
    // "busy: held elsewhere" yields busy, while "busybody" does not. The length test comes first
    // so that the index after the code stays in range.
    if (failure == code || (failure.size() > code.size() && failure.starts_with(code) && failure[code.size()] == ':'))
      return SkillsError::operation(code, failure);
  }
  return SkillsError::operation("state_failed", failure);
}

}  // namespace

std::span<const std::string_view> store_operation_codes() { return skills_store_codes; }

SkillsError unavailable(std::string_view code, std::string_view message) { return SkillsError::unavailable(code, message); }

// A code that is not in the table is dropped and the text gets its chance, so callers only see
// listed codes or state_failed.
SkillsError store_operation_error(const base::Error& failure) {
  for (std::string_view code : skills_store_codes)
    if (failure.code() == code) return SkillsError::operation(code, failure.message());
  return text_operation_error(failure.message());
}

// A failure that is not a frozen-agents refusal must hold a text, which is dereferenced unchecked.
SkillsError store_operation_error(const catalog::port::CatalogMutationFailure& failure) {
  if (const auto* frozen = failure.frozen()) return SkillsError::frozen_agents(*frozen);
  return text_operation_error(*failure.text());
}

std::expected<void, SkillsError> validate_skill_name(const catalog::port::CenterSnapshot& skill) {
  if (agent_applications::is_safe_entry_name(skill.name)) return {};
  return std::unexpected(unavailable("unsafe_skill_name", "Skill name cannot be used as an Agent entry"));
}

std::string source_confirmation(std::string_view center_id, std::string_view checked_artifact_hash,
                                std::string_view source_revision, std::string_view observed_content_hash) {
  std::string input;
  for (std::string_view part : {center_id, checked_artifact_hash, source_revision, observed_content_hash}) {
    input.append(part);
    // The separator keeps the boundaries in the digest: without it "ab" with "c" and "a" with "bc"
    // would give the same token.
    input.push_back('\0');
  }
  return base::sha256_hex(input);
}

std::expected<std::string, SkillsError> removal_confirmation(const catalog::port::ContentRemovalImpact& impact) {
  return applications::digest(catalog::port::to_json(impact));
}

std::expected<std::string, SkillsError> source_conflict_confirmation(const model::SourceConflictPreview& preview,
                                                                     model::SourceConflictResolution resolution) {
  // Clearing both tokens on a copy gives the same digest before and after the preview is filled.
  // The resolution is part of the input, so a token for keeping cannot be used for saving and
  // syncing.
  model::SourceConflictPreview facts = preview;
  facts.keep_center_confirmation.clear();
  facts.save_center_then_sync_confirmation.clear();
  ORVANE_TRY(json, model::to_json(facts));
  return applications::digest(nlohmann::ordered_json::array({std::move(*json), std::string(model::to_string(resolution))}));
}

source_contracts::KnownProviderSource known_source(const catalog::port::StoredContentOrigin& origin) {
  const auto& source = origin.source;
  return {source.id, source.provider_key, source.name, source.locator, source.revision, source.provider_state,
          source.metadata};
}

std::int64_t unix_timestamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Must precede the unsigned cast, which would turn -1 into a huge value and so return the
  // maximum.
  if (seconds < 0) return 0;
  if (static_cast<std::uint64_t>(seconds) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(seconds);
}

}  // namespace orvane::skills::support
