#pragma once
// Keeping the local edits of a library copy whose source offers an update, as one journaled
// mutation of kind "preserve_source_conflict": the edited files become a new artifact, every
// library skill recording the edited artifact moves to it as a "center_changes" content change
// (with its version when git is given), their managed links follow, the conflicted skill's new
// source check is stored bound to the new artifact, and the edited artifact goes once nothing
// references it. All skills move together in one database transaction.
//
// Order: lock -> compare the preview's facts ("source_conflict_stale") -> prepare one content
// change per skill (entry replacements numbered across the batch) -> journal row "prepared" ->
// stage and publish the content -> per skill: version, then its links (payload rewritten as it
// goes) -> commit ("committed") -> finish ("completed"). A failure before the commit undoes the
// disk work and sets "rolled_back"; when that undo fails the row stays "prepared" for recovery.
// A finish failure is not reported: the preservation stands and recovery completes it.
//
// Payload: compact JSON {"saved_artifact_hash","new_artifact_hash","artifact_created",
// "mutations"} with one content change per skill in skill id order. Reading ignores unknown keys,
// refuses a repeated key and needs all four.
//
// Failures are plain texts (the fixed texts below, "busy", "state_incomplete", or the failing
// layer's text); the center mutation policy's refusal travels as itself.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/catalog/port_records.hpp"
#include "lifecycle/content_mutation.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::lifecycle::source_conflict {

inline constexpr std::string_view stale_text = "source_conflict_stale";
inline constexpr std::string_view changed_state_text = "source conflict mutation has changed state";
inline constexpr std::string_view member_missing_text = "source conflict mutation member is missing";
inline constexpr std::string_view no_longer_prepared_text = "source conflict mutation is no longer prepared";
inline constexpr std::string_view check_unbound_text = "source check is not bound to the preserved Artifact";
inline constexpr std::string_view check_without_artifact_text = "source check is missing its center Artifact hash";

struct SourceConflictPreservationMutation {
  // The edited artifact; removed when the batch finishes unless still referenced.
  std::string saved_artifact_hash;
  // The hash of the edited content, published as the new artifact.
  std::string new_artifact_hash;
  // No directory of the new hash existed before: a rollback then takes the published one away.
  bool artifact_created = false;
  // One per skill recording the edited artifact, by skill id.
  std::vector<content::ContentMutation> mutations;

  friend bool operator==(const SourceConflictPreservationMutation&, const SourceConflictPreservationMutation&) = default;
};

std::expected<std::string, LifecycleError> serialize(const SourceConflictPreservationMutation& batch);
std::expected<SourceConflictPreservationMutation, LifecycleError> parse(std::string_view text);

// Replaces the stored member of the same skill by `member`, while the row is in `state`.
std::expected<void, LifecycleError> write_member(const state::ManagedStorage& storage, std::string_view operation_id,
                                             state::JournalState state, const content::ContentMutation& member);
// Checks every member's candidate, then inserts the row "prepared" with `payload`.
std::expected<void, LifecycleError> open_batch(const state::ManagedStorage& storage, std::string_view operation_id,
                                           const SourceConflictPreservationMutation& batch, std::string_view payload);
// Every member's rows (versions, artifact by compare-and-swap, applications and entries that still
// name the old artifact, candidate, link identities, source check), then "committed".
std::expected<void, LifecycleError> commit_batch(const state::ManagedStorage& storage, std::string_view operation_id,
                                             const SourceConflictPreservationMutation& batch);
// Inside the commit: deletes the stored check of a member without one, else stores the member's
// check, which must name the new artifact.
std::expected<void, LifecycleError> commit_preserved_source_check(sqlite::Connection& connection,
                                                              const content::ContentMutation& member);

std::expected<catalog::port::SourceConflictPreservationResult, catalog::port::CatalogMutationFailure>
preserve_source_conflict(const state::ManagedStorage& storage, const catalog::port::SourceConflictPreservationRequest& request,
                         const StepObserver& observe = {});

std::expected<void, LifecycleError> finish_batch(const state::ManagedStorage& storage, std::string_view operation_id,
                                             const SourceConflictPreservationMutation& batch);
std::expected<void, LifecycleError> rollback_batch_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                          const SourceConflictPreservationMutation& batch);

std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload);
// For a completed row: whether a replacement's old staging (else its anchor) is still on disk.
std::expected<bool, LifecycleError> pending_cleanup(std::string_view payload);
// A prepared row is undone ("rolled_back"), a committed one completed, a completed one cleaned.
std::expected<std::optional<state::JournalState>, LifecycleError> recover(const state::ManagedStorage& storage, const state::JournalRow& row);

// Registers the recovery, clean-up and scope handler of "preserve_source_conflict".
void register_source_conflict_recovery(state::ManagedStorage& storage);

}  // namespace orvane::persistence::lifecycle::source_conflict
