#pragma once
// The artifact store of a managed storage: the store over its `content` folder, with the rule
// that an artifact the state database still references is never deleted. Hashes are looked up
// in their lowercase form, the form every stored hash has.

#include <string_view>

#include "orvane/persistence/artifacts/referenced_artifacts.hpp"
#include "orvane/persistence/storage/managed_storage.hpp"

namespace orvane::persistence {

FileArtifactStore artifact_store(const ManagedStorage& storage);
// The state store's reference question, its failures as library errors (busy or repository).
ArtifactReferenceCheck artifact_reference_check(const ManagedStorage& storage);

ArtifactResult<void> rollback_committed(const ManagedStorage& storage, const StagedArtifact& step);
ArtifactResult<void> remove_artifact(const ManagedStorage& storage, std::string_view artifact_hash);

}  // namespace orvane::persistence
