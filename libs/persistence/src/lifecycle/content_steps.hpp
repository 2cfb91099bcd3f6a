#pragma once
// A content change of one library skill as one journaled mutation: a new bundle published as
// the skill's content ("sync_skill"), or an artifact that already exists made current again
// ("restore_skill"). The change publishes the artifact, prepares the versions in `versions.git`,
// moves every managed link that is still the library's own, then swaps the skill's artifact hash
// by compare-and-swap together with the journal row's "committed"; the finish removes the
// swapped-out links, moves the version ref and sets "completed".
//
// Order of a change: prepare and check its scope (nothing written) -> save ("prepared") ->
// stage the bundle -> apply (artifact, versions, links; payload rewritten as it goes) ->
// commit -> finish. A failure before the commit undoes the disk work and sets "rolled_back";
// when that undo fails the row stays "prepared" for recovery. A failure of the finish is not
// reported: the change stands and recovery completes the row at the next start.
//
// Every function runs under the caller's mutation lock and holds the database connection only
// for its own statements. Failures are plain texts (fixed texts, store codes such as
// "application_state_stale", or the text of the layer that failed).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/catalog/port_records.hpp"
#include "lifecycle/content_mutation.hpp"
#include "lifecycle/entry_transitions.hpp"
#include "orvane/persistence/lifecycle/content_publication.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/staged_artifact.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle {

inline constexpr std::string_view center_artifact_missing_text = "current center Artifact is missing";
inline constexpr std::string_view version_artifact_missing = "version_artifact_missing";
inline constexpr std::string_view version_artifact_changed = "version_artifact_changed";
inline constexpr std::string_view reason_conflict_resolution = "conflict_resolution";
inline constexpr std::string_view reason_center_changes = "center_changes";
inline constexpr std::string_view reason_version_restore = "version_restore";

// One transition per managed entry of the skill (agent id order); empty versions, no previous
// ref, no candidate. Fails with "current center Artifact is missing" when the skill's artifact
// directory is gone.
std::expected<content::ContentMutation, LifecycleError> prepare_content_mutation(
    const state::ManagedStorage& storage, const CenterSnapshot& center, std::string_view new_artifact_hash,
    std::string_view reason, const std::optional<std::filesystem::path>& git_executable, bool artifact_published,
    const std::optional<catalog::port::ContentSourceSnapshot>& source_check);

// "application_state_stale" unless the skill's row still equals `center`; prepares the
// replacement of every controlled entry; inserts the row "prepared".
std::expected<void, LifecycleError> save_content_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                      content::ContentMutation& mutation, std::string_view kind);
// The writer of the content flows: rewrites the payload of the still prepared row.
std::expected<void, LifecycleError> update_content_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const content::ContentMutation& mutation);

// The descriptor of the bundle staged (or, for a restore, never staged) under the operation id.
state::StagedArtifact staged_artifact(const std::filesystem::path& content_root, std::string_view operation_id,
                               std::string_view artifact_hash);

// Without git nothing. "center_changes": only the new content's version. Otherwise a "baseline"
// of the current artifact when it has no version row, then the new content's version on top.
std::expected<void, LifecycleError> prepare_content_versions_with(const state::ManagedStorage& storage,
                                                              std::string_view operation_id,
                                                              content::ContentMutation& mutation,
                                                              const JournalWriter& writer);

// Publishes the staged artifact, prepares the versions, moves the controlled entries.
std::expected<void, LifecycleError> apply_content_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                         content::ContentMutation& mutation,
                                                         const state::StagedArtifact& staged, const StepObserver& observe = {});
std::expected<void, LifecycleError> commit_content_database(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const content::ContentMutation& mutation);
// Entries back to their old targets, and a published artifact taken away unless still referenced.
std::expected<void, LifecycleError> rollback_content_filesystem(const state::ManagedStorage& storage,
                                                            std::string_view operation_id,
                                                            const content::ContentMutation& mutation,
                                                            const state::StagedArtifact& staged);
// The swapped-out links removed, the entry staging folder removed, the version ref moved.
std::expected<void, LifecycleError> finish_content_filesystem(const state::ManagedStorage& storage, std::string_view operation_id,
                                                          const content::ContentMutation& mutation);
// That, then "completed", then the anchors (whose failure is left to recovery).
std::expected<void, LifecycleError> finish_content_mutation(const state::ManagedStorage& storage, std::string_view operation_id,
                                                        const content::ContentMutation& mutation);

// A "restore_skill" change to an artifact that exists: "version_artifact_missing" when it does
// not, "version_artifact_changed" when its content no longer hashes to its name. The skill's own
// artifact changes nothing and answers a fresh operation id.
PublishResult publish_existing_artifact(const state::ManagedStorage& storage, const CenterSnapshot& center,
                                        std::string_view artifact_hash, std::string_view reason,
                                        const std::optional<std::filesystem::path>& git_executable,
                                        const StepObserver& observe = {});

namespace content {

inline constexpr std::string_view bundle_mismatch_text = "source bundle does not match the center Skill";
inline constexpr std::string_view changed_before_replacement_text = "center content changed before replacement";
inline constexpr std::string_view changed_before_preservation_text = "center content changed before preservation";

// Apply then commit; on a failure of either, the rollback and "rolled_back" (the first failure
// returned), or the rollback's own failure with the row left for recovery.
std::expected<void, LifecycleError> commit_staged_content(const state::ManagedStorage& storage, std::string_view operation_id,
                                                      ContentMutation& mutation, const state::StagedArtifact& staged,
                                                      const StepObserver& observe = {});

}  // namespace content

}  // namespace orvane::persistence::lifecycle
