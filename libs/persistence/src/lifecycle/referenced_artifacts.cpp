/*
 * Puts a reference check in front of the store's deleting calls. Both functions ask the callback
 * before they change anything, and an error from it is returned at once, so an unanswered question
 * never leads to a deletion.
 */
#include "lifecycle/referenced_artifacts.hpp"

#include <sys/stat.h>

#include "orvane/base/try.hpp"

namespace orvane::persistence::lifecycle {

base::Result<void, state::LibraryError> rollback_committed(const state::FileArtifactStore& store,
                                                           const state::StagedArtifact& step,
                                                           const ArtifactReferenceCheck& is_referenced) {
  ORVANE_TRY(referenced, is_referenced(step.artifact_hash));
  if (!*referenced) return store.cleanup_committed(step);
  struct stat info {};
  // The lstat looks at the path itself without following a link. Skipping rollback when nothing is
  // there makes a repeated call succeed.
  if (::lstat(store.staging_path(step.operation_id).c_str(), &info) != 0) {
    // Still validate, so a forged step fails the same way whether or not leftovers exist.
    ORVANE_TRY_VOID(store.state(step));
    return {};
  }
  return store.rollback(step);
}

base::Result<void, state::LibraryError> remove_unreferenced(const state::FileArtifactStore& store,
                                                            std::string_view artifact_hash,
                                                            const ArtifactReferenceCheck& is_referenced) {
  // Checked before the callback runs, so a malformed hash is an error and not an unreferenced
  // artifact.
  if (!state::is_artifact_hash(artifact_hash)) return std::unexpected(state::LibraryError::artifact("invalid artifact hash"));
  ORVANE_TRY(referenced, is_referenced(artifact_hash));
  if (*referenced) return {};
  return store.remove(artifact_hash);
}

}  // namespace orvane::persistence::lifecycle
