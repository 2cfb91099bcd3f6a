// A candidate whose name (by name key) a library skill already holds: the projection the query
// shows, the user's answer to it, and the file-level comparison of the two.

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/discovery/discovery_service.hpp"

namespace orvane::discovery {

using content_contracts::ContentBundle;
using content_contracts::LibraryError;
using sources::CandidateDecision;

namespace {

BatchDecisionError conflict_preflight_failed(std::string_view item_id, std::string_view text) {
  return preflight_with_code(std::string(item_id), "preflight_failed", std::string(text));
}

}  // namespace

std::expected<std::optional<sources::DiscoveryConflict>, SourceLifecycleError> DiscoveryService::project_conflict(
    const sources::StoredItem& item) {
  using Conflict = std::optional<sources::DiscoveryConflict>;
  if (item.decision == CandidateDecision::Managed) return Conflict();
  auto existing = library_->center_by_name(item.name);
  if (!existing) return std::unexpected(SourceLifecycleError::library(existing.error()));
  if (!existing->has_value()) return Conflict();

  auto bundle = content_->bundle(item);
  if (!bundle) {
    return std::unexpected(SourceLifecycleError(source_contracts::SourceProviderError(
        bundle.error().code, item.source_name + " (" + item.id + "): " + bundle.error().message, true)));
  }
  const std::string candidate_hash = bundle->content_hash();
  auto measured = library_->measured_content_hash((*existing)->artifact_hash);
  if (!measured) return std::unexpected(SourceLifecycleError::library(measured.error()));
  return Conflict(sources::DiscoveryConflict{item.id, item.name, candidate_hash, **existing,
                                             content_contracts::relation_from_hashes(*measured, candidate_hash)});
}

DiscoveryService::Result<std::string> DiscoveryService::resolve_conflict(std::string_view item_id,
                                                                         sources::ConflictResolution resolution,
                                                                         std::optional<std::string_view> new_name) {
  ORVANE_TRY(item, stored_candidate(item_id));
  ORVANE_TRY(bundle, candidate_bundle(*item));
  auto existing = library_->center_by_name(content_contracts::normalize_name(bundle->name));
  if (!existing) return std::unexpected(conflict_preflight_failed(item_id, existing.error().message()));

  if (!existing->has_value()) {
    if (item->decision != CandidateDecision::Pending) {
      return std::unexpected(preflight_with_code(std::string(item_id), "stale_candidate", "candidate is no longer pending"));
    }
    if (resolution == sources::ConflictResolution::Rename) {
      ORVANE_TRY_VOID(ingest_renamed_conflict(item_id, new_name, std::move(*bundle)));
      return std::string(item_id);
    }
    if (auto accepted = library_->preflight(*bundle); !accepted) {
      return std::unexpected(conflict_preflight_failed(item_id, accepted.error().message()));
    }
    if (auto ingested = library_->ingest(std::move(*bundle)); !ingested) {
      return std::unexpected(conflict_preflight_failed(item_id, ingested.error().message()));
    }
    return std::string(item_id);
  }

  const auto& center = **existing;
  auto measured = library_->measured_content_hash(center.artifact_hash);
  if (!measured) return std::unexpected(conflict_preflight_failed(item_id, measured.error().message()));
  if (*measured == bundle->content_hash()) {
    // The same content is already in the library: the candidate is managed by that skill.
    if (item->decision != CandidateDecision::Managed) {
      if (auto joined = library_->associate_origin(center.id, item_id); !joined) {
        return std::unexpected(conflict_preflight_failed(item_id, joined.error().message()));
      }
    }
    return std::string(item_id);
  }
  if (resolution == sources::ConflictResolution::Rename) {
    ORVANE_TRY_VOID(ingest_renamed_conflict(item_id, new_name, std::move(*bundle)));
    return std::string(item_id);
  }
  auto replaced = library_->replace_content(center.id, std::move(*bundle));
  if (!replaced) {
    if (const auto* frozen = replaced.error().get_if<LibraryError::FrozenAgents>()) {
      return std::unexpected(BatchDecisionError::InactiveAgents{frozen->agent_ids});
    }
    return std::unexpected(conflict_preflight_failed(item_id, replaced.error().message()));
  }
  return std::string(item_id);
}

DiscoveryService::Result<void> DiscoveryService::ingest_renamed_conflict(std::string_view item_id,
                                                                         std::optional<std::string_view> new_name,
                                                                         ContentBundle bundle) {
  const std::string name = new_name ? content_contracts::normalize_name(*new_name) : std::string();
  if (name.empty()) {
    return std::unexpected(preflight_with_code(std::string(item_id), "conflict_unresolved", "new name is required"));
  }
  auto taken = library_->center_by_name(name);
  if (!taken) return std::unexpected(conflict_preflight_failed(item_id, taken.error().message()));
  if (taken->has_value()) {
    return std::unexpected(preflight_with_code(std::string(item_id), "skill_name_conflict", "new Skill name is already in use"));
  }
  bundle.name = name;
  if (auto ingested = library_->ingest(std::move(bundle)); !ingested) {
    return std::unexpected(conflict_preflight_failed(item_id, ingested.error().message()));
  }
  return {};
}

DiscoveryService::Result<content_contracts::ContentComparison> DiscoveryService::compare_candidate(
    std::string_view item_id) {
  ORVANE_TRY(item, stored_candidate(item_id));
  ORVANE_TRY(bundle, candidate_bundle(*item));
  auto existing = library_->center_by_name(bundle->name);
  if (!existing) return std::unexpected(conflict_preflight_failed(item_id, existing.error().message()));
  if (!existing->has_value()) return std::unexpected(conflict_preflight_failed(item_id, "same-name library Skill was not found"));
  auto library_bundle = library_->content_bundle(**existing);
  if (!library_bundle) return std::unexpected(conflict_preflight_failed(item_id, library_bundle.error().message()));
  auto comparison = content_contracts::ContentComparison::between(*library_bundle, *bundle);
  if (!comparison) return std::unexpected(conflict_preflight_failed(item_id, comparison.error().message()));
  return std::move(*comparison);
}

}  // namespace orvane::discovery
