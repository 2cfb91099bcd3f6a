#pragma once
// The content-addressed artifact directories of the library, as the library service drives
// them: staging an ingest's content and publishing it under its hash, and moving a removed
// skill's artifact aside and deleting it. Persistence implements it over the content store
// (`ManagedArtifactStore`), with the rule that an artifact the state database still refers to
// (a skill, a version, an agent application, a managed entry) is never deleted.
//
// Every step except `stage` may be repeated with the same `StagedArtifact` after a crash;
// steps whose paths are not exactly the store's own for their operation id and hash are
// refused ("artifact operation escapes private storage", "artifact removal escapes private
// storage"). Failures are the library's error (its artifact, I/O, busy or repository case).
// Takes no lock: callers serialise work on one artifact.

#include <cstdint>
#include <expected>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/catalog/model.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/library_content.hpp"
#include "orvane/content-contracts/library_error.hpp"

namespace orvane::catalog::service {

// A skill's content as staging takes it: held in memory, or named by files below a root.
using StagingContent = content_contracts::LibraryContentView;

class ArtifactStore {
public:
  // Whether a staging flushes what it wrote itself, or leaves that to the batch's one flush.
  enum class Flush : std::uint8_t { Now, WithBatch };

  using Error = content_contracts::LibraryError;
  template <class T>
  using Result = base::Result<T, Error>;

  virtual ~ArtifactStore() = default;

  // --- ingest: stage, commit | rollback, rollback_committed --------------------------------
  // Writes the content's files and executable flags into the operation's staging directory.
  // Content held in memory is written from its bytes; content named by files is copied from
  // below the bundle's root, never held in memory, and must still be in the state its digest
  // was taken in. `Flush::WithBatch` leaves the flush to `flush_staging`.
  virtual Result<model::StagedArtifact> stage(std::string_view operation_id, StagingContent content,
                                              Flush flush) const = 0;
  // Moves the staged directory to its final place (drops it when that content is there).
  virtual Result<void> commit(const model::StagedArtifact& artifact) const = 0;
  // Deletes the staged directory and its staged modes.
  virtual Result<void> rollback(const model::StagedArtifact& artifact) const = 0;
  // Takes a committed step back: a still-referenced artifact stays (only staging leftovers
  // go); otherwise the staging and final directories go.
  virtual Result<void> rollback_committed(const model::StagedArtifact& artifact) const = 0;
  virtual Result<model::ArtifactState> state(const model::StagedArtifact& artifact) const = 0;

  // --- a batch of ingests: stage each with `Flush::WithBatch`, flush_staging, commit_unflushed
  // each, flush_commits. The batch flushes once where one ingest flushes once per artifact;
  // nothing is published before `flush_staging` and the database names nothing before
  // `flush_commits`. Defaults: the one-artifact steps, which flush themselves.
  virtual Result<void> flush_staging() const { return {}; }
  virtual Result<void> commit_unflushed(const model::StagedArtifact& artifact) const { return commit(artifact); }
  virtual Result<void> flush_commits() const { return {}; }
  // Deletes an artifact unless it is still referenced ("invalid artifact hash" for a malformed
  // hash).
  virtual Result<void> remove(std::string_view artifact_hash) const = 0;

  // --- removal: plan_removal, stage_removal, finish_removal | restore_removal ---------------
  // The removal staging and artifact directories, touching nothing ("unsafe operation
  // identifier", "invalid artifact hash").
  virtual Result<model::StagedArtifact> plan_removal(std::string_view operation_id,
                                                     std::string_view artifact_hash) const = 0;
  // Moves the artifact aside ("managed artifact is missing" when it is nowhere).
  virtual Result<void> stage_removal(const model::StagedArtifact& artifact) const = 0;
  // Moves it back ("managed artifact cannot be restored" when it is nowhere).
  virtual Result<void> restore_removal(const model::StagedArtifact& artifact) const = 0;
  // Deletes the moved-aside copy, and the artifact's modes when the artifact is gone.
  virtual Result<void> finish_removal(const model::StagedArtifact& artifact) const = 0;
};

}  // namespace orvane::catalog::service
