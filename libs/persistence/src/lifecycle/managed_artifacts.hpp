#pragma once
// The artifact store of a managed storage, as the catalog's port: the content store over the
// storage's `content` folder, with the rule that an artifact the state database still
// references is never deleted. Hashes are looked up in their lowercase form, the form every
// stored hash has.

#include <string_view>

#include "orvane/catalog/artifact_store.hpp"
#include "lifecycle/referenced_artifacts.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle {

// The state store's reference question, its failures as library errors (busy or repository).
ArtifactReferenceCheck artifact_reference_check(const state::ManagedStorage& storage);

class ManagedArtifactStore final : public catalog::service::ArtifactStore {
public:
  explicit ManagedArtifactStore(state::ManagedStorage storage)
      : storage_(std::move(storage)), files_(storage_.content_root(), storage_.file_system_handle()) {}

  const state::FileArtifactStore& files() const { return files_; }

  base::Result<state::StagedArtifact, state::LibraryError> stage(std::string_view operation_id,
                                                                 catalog::service::StagingContent content,
                                                                 Flush flush) const override;
  base::Result<void, state::LibraryError> commit(const state::StagedArtifact& artifact) const override;
  base::Result<void, state::LibraryError> rollback(const state::StagedArtifact& artifact) const override;
  base::Result<void, state::LibraryError> rollback_committed(const state::StagedArtifact& artifact) const override;
  base::Result<state::ArtifactState, state::LibraryError> state(const state::StagedArtifact& artifact) const override;
  base::Result<void, state::LibraryError> flush_staging() const override { return files_.flush_stagings(); }
  base::Result<void, state::LibraryError> commit_unflushed(const state::StagedArtifact& artifact) const override {
    return files_.commit_unflushed(artifact);
  }
  base::Result<void, state::LibraryError> flush_commits() const override { return files_.flush_published(); }
  base::Result<void, state::LibraryError> remove(std::string_view artifact_hash) const override;
  base::Result<state::StagedArtifact, state::LibraryError> plan_removal(std::string_view operation_id,
                                                                        std::string_view artifact_hash) const override;
  base::Result<void, state::LibraryError> stage_removal(const state::StagedArtifact& artifact) const override;
  base::Result<void, state::LibraryError> restore_removal(const state::StagedArtifact& artifact) const override;
  base::Result<void, state::LibraryError> finish_removal(const state::StagedArtifact& artifact) const override;

private:
  state::ManagedStorage storage_;
  state::FileArtifactStore files_;
};

}  // namespace orvane::persistence::lifecycle
