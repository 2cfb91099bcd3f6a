/*
 * Ties the artifact operations to one managed storage: its content root gives the file store, and
 * its state store answers whether an artifact is still referenced.
 */
#include "orvane/persistence/artifacts/managed_artifacts.hpp"

#include "orvane/persistence/storage/state_store.hpp"

namespace orvane::persistence {

FileArtifactStore artifact_store(const ManagedStorage& storage) { return FileArtifactStore(storage.content_root()); }

ArtifactReferenceCheck artifact_reference_check(const ManagedStorage& storage) {
  // Captures the state store by value, not the storage reference. The hash is looked up in its
  // folder spelling, so upper and lower case digits give the same answer.
  return [state = storage.state_store()](std::string_view artifact_hash) -> ArtifactResult<bool> {
    auto referenced = state.artifact_is_referenced(artifact_folder_name(artifact_hash));
    if (referenced) return *referenced;
    // Busy keeps its own kind so a caller can tell it from other failures, which become repository
    // errors with their detail text.
    if (referenced.error().kind() == LibraryFailure::Kind::Busy) return std::unexpected(LibraryError::busy());
    return std::unexpected(LibraryError::repository(std::string(referenced.error().detail())));
  };
}

ArtifactResult<void> rollback_committed(const ManagedStorage& storage, const StagedArtifact& step) {
  return rollback_committed(artifact_store(storage), step, artifact_reference_check(storage));
}

ArtifactResult<void> remove_artifact(const ManagedStorage& storage, std::string_view artifact_hash) {
  return remove_unreferenced(artifact_store(storage), artifact_hash, artifact_reference_check(storage));
}

}  // namespace orvane::persistence
