/*
 * Connects the catalog's artifact port to a content store on disk and to the state database.
 * Staging, commit, rollback and staged removal go straight to `files_`, while `rollback_committed`
 * and `remove` also carry a question to the database, whether the hash is still referenced. A
 * `StagedArtifact` returned by `stage` or `plan_removal` is the handle that the later steps take.
 */
#include "lifecycle/managed_artifacts.hpp"

#include <variant>

#include "orvane/persistence/state/state_store.hpp"
#include "state/content/artifact_folder.hpp"

namespace orvane::persistence::lifecycle {

ArtifactReferenceCheck artifact_reference_check(const state::ManagedStorage& storage) {
  // The check holds its own copy of the state store object, not a reference to `storage`. It asks
  // the database when it is called, not when it is made.
  return [state = storage.state_store()](std::string_view artifact_hash) -> base::Result<bool, state::LibraryError> {
    ORVANE_TRY(referenced, state.artifact_is_referenced(state::artifact_folder_name(artifact_hash)));
    return *referenced;
  };
}

base::Result<state::StagedArtifact, state::LibraryError> ManagedArtifactStore::stage(
    std::string_view operation_id, catalog::service::StagingContent content, Flush flush) const {
  return std::visit(
      [&](const auto* bundle) {
        // The variant holds pointers, so the one it carries must not be null. Content staged
        // without a flush relies on a later `flush_staging`.
        return flush == Flush::Now ? files_.stage(operation_id, *bundle) : files_.stage_unflushed(operation_id, *bundle);
      },
      content);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::commit(const state::StagedArtifact& artifact) const {
  return files_.commit(artifact);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::rollback(const state::StagedArtifact& artifact) const {
  return files_.rollback(artifact);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::rollback_committed(
    const state::StagedArtifact& artifact) const {
  // Written with its namespace because the member of the same name would otherwise hide the free
  // function.
  return persistence::lifecycle::rollback_committed(files_, artifact, artifact_reference_check(storage_));
}

base::Result<state::ArtifactState, state::LibraryError> ManagedArtifactStore::state(
    const state::StagedArtifact& artifact) const {
  return files_.state(artifact);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::remove(std::string_view artifact_hash) const {
  return remove_unreferenced(files_, artifact_hash, artifact_reference_check(storage_));
}

base::Result<state::StagedArtifact, state::LibraryError> ManagedArtifactStore::plan_removal(
    std::string_view operation_id, std::string_view artifact_hash) const {
  return files_.plan_removal(operation_id, artifact_hash);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::stage_removal(
    const state::StagedArtifact& artifact) const {
  return files_.stage_removal(artifact);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::restore_removal(
    const state::StagedArtifact& artifact) const {
  return files_.restore_removal(artifact);
}

base::Result<void, state::LibraryError> ManagedArtifactStore::finish_removal(
    const state::StagedArtifact& artifact) const {
  return files_.finish_removal(artifact);
}

}  // namespace orvane::persistence::lifecycle
