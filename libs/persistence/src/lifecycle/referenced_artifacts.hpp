#pragma once
// The one rule that managed storage adds over the artifact store: an artifact that the state
// database still references (a skill, a saved version, an application or a managed entry) is
// never deleted. The reference question is passed in, so the rule runs over any store.

#include <functional>
#include <string_view>

#include "orvane/persistence/state/file_artifact_store.hpp"

namespace orvane::persistence::lifecycle {

// Answers whether any row still holds the artifact hash.
using ArtifactReferenceCheck = std::function<base::Result<bool, state::LibraryError>(std::string_view artifact_hash)>;

// Undoes a published ingest step. Referenced: only staging leftovers go (nothing happens when
// the staging directory is absent); the artifact and its modes stay. Otherwise the artifact
// and both modes folders go (`cleanup_committed`).
base::Result<void, state::LibraryError> rollback_committed(const state::FileArtifactStore& store,
                                                           const state::StagedArtifact& step,
                                                           const ArtifactReferenceCheck& is_referenced);

// Deletes an artifact that nothing references; a referenced one is kept and the call succeeds.
base::Result<void, state::LibraryError> remove_unreferenced(const state::FileArtifactStore& store,
                                                            std::string_view artifact_hash,
                                                            const ArtifactReferenceCheck& is_referenced);

}  // namespace orvane::persistence::lifecycle
