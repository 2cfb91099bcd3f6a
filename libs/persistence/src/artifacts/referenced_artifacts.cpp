/*
 * Drops stored artifact content after asking a caller-supplied check whether its hash is still in
 * use; an error from that check is returned before the store is touched.
 */
#include "orvane/persistence/artifacts/referenced_artifacts.hpp"

#include <sys/stat.h>

namespace orvane::persistence {

ArtifactResult<void> rollback_committed(const FileArtifactStore& store, const StagedArtifact& step,
                                        const ArtifactReferenceCheck& is_referenced) {
  auto referenced = is_referenced(step.artifact_hash);
  if (!referenced) return std::unexpected(referenced.error());
  if (!*referenced) return store.cleanup_committed(step);
  struct stat info {};
  // A referenced artifact skips cleanup_committed, and the store's rollback runs just when lstat
  // finds something at the staging path.
  if (::lstat(store.staging_path(step.operation_id).c_str(), &info) != 0) {
    // Still validate, so a forged step fails the same way whether or not leftovers exist.
    auto state = store.state(step);
    if (!state) return std::unexpected(state.error());
    return {};
  }
  return store.rollback(step);
}

ArtifactResult<void> remove_unreferenced(const FileArtifactStore& store, std::string_view artifact_hash,
                                         const ArtifactReferenceCheck& is_referenced) {
  if (!is_artifact_hash(artifact_hash)) return std::unexpected(LibraryError::artifact("invalid artifact hash"));
  auto referenced = is_referenced(artifact_hash);
  if (!referenced) return std::unexpected(referenced.error());
  // A hash still in use is a success that removes nothing, so the caller can't tell it from a real
  // removal.
  if (*referenced) return {};
  return store.remove(artifact_hash);
}

}  // namespace orvane::persistence
