#include "lifecycle/managed_artifacts.hpp"

#include <variant>

#include "orvane/persistence/state/state_store.hpp"
#include "state/content/artifact_folder.hpp"

namespace orvane::persistence::lifecycle {

ArtifactReferenceCheck artifact_reference_check(const state::ManagedStorage& storage) {
  return [state = storage.state_store()](std::string_view artifact_hash) -> state::ArtifactResult<bool> {
    auto referenced = state.artifact_is_referenced(state::artifact_folder_name(artifact_hash));
    if (!referenced) return std::unexpected(state::to_library_error(referenced.error()));
    return *referenced;
  };
}

state::ArtifactResult<state::StagedArtifact> ManagedArtifactStore::stage(std::string_view operation_id,
                                                                       catalog::service::StagingContent content,
                                                                       Flush flush) const {
  return std::visit(
      [&](const auto* bundle) {
        return flush == Flush::Now ? files_.stage(operation_id, *bundle) : files_.stage_unflushed(operation_id, *bundle);
      },
      content);
}

state::ArtifactResult<void> ManagedArtifactStore::commit(const state::StagedArtifact& artifact) const { return files_.commit(artifact); }

state::ArtifactResult<void> ManagedArtifactStore::rollback(const state::StagedArtifact& artifact) const {
  return files_.rollback(artifact);
}

state::ArtifactResult<void> ManagedArtifactStore::rollback_committed(const state::StagedArtifact& artifact) const {
  return persistence::lifecycle::rollback_committed(files_, artifact, artifact_reference_check(storage_));
}

state::ArtifactResult<state::ArtifactState> ManagedArtifactStore::state(const state::StagedArtifact& artifact) const {
  return files_.state(artifact);
}

state::ArtifactResult<void> ManagedArtifactStore::remove(std::string_view artifact_hash) const {
  return remove_unreferenced(files_, artifact_hash, artifact_reference_check(storage_));
}

state::ArtifactResult<state::StagedArtifact> ManagedArtifactStore::plan_removal(std::string_view operation_id,
                                                                  std::string_view artifact_hash) const {
  return files_.plan_removal(operation_id, artifact_hash);
}

state::ArtifactResult<void> ManagedArtifactStore::stage_removal(const state::StagedArtifact& artifact) const {
  return files_.stage_removal(artifact);
}

state::ArtifactResult<void> ManagedArtifactStore::restore_removal(const state::StagedArtifact& artifact) const {
  return files_.restore_removal(artifact);
}

state::ArtifactResult<void> ManagedArtifactStore::finish_removal(const state::StagedArtifact& artifact) const {
  return files_.finish_removal(artifact);
}

}  // namespace orvane::persistence::lifecycle
