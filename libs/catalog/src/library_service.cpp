/*
 * Takes skills into the library and removes them, keeping the repository's rows and the artifact
 * store's files in step. An ingest stages files, writes its row, publishes the files, handles the
 * version and commits; a removal writes its row before the files are staged away. When a step
 * fails, the steps already done are undone, files first and row last. What remains after an
 * interruption is settled by `recover`, which works from the rows the repository still lists.
 */
#include "orvane/catalog/library_service.hpp"

#include <functional>
#include <initializer_list>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"

namespace orvane::catalog::service {
namespace {

using Compensation = std::function<base::Result<void, LibraryError>()>;

// Runs the compensating steps in order. The first that fails stops them, and its error is the
// one returned; otherwise the original failure is.
LibraryError compensate(LibraryError failure, std::initializer_list<Compensation> steps) {
  // Order matters to callers: with {drop_staging, end_row}, a failed drop_staging means end_row
  // does not run, so the row that describes the leftover files is not rolled back.
  for (const auto& step : steps) {
    if (auto done = step(); !done) return std::move(done.error());
  }
  return failure;
}

}  // namespace

// An origin that is already managed is refused even if its content is unchanged. A taken name is
// refused only when the content differs: a bundle from a new origin with the same name and a
// matching hash passes, and the ingest then joins that skill.
template <class Bundle>
base::Result<void, LibraryError> LibraryService::preflight_of(const Bundle& bundle) {
  ORVANE_TRY_VOID(bundle.validate());
  ORVANE_TRY(managed, repository_->find_by_origin(bundle.origin));
  if (*managed) return std::unexpected(LibraryError::already_managed(bundle.origin, (*managed)->id));
  ORVANE_TRY(named, repository_->find_by_name(bundle.normalized_name()));
  if (*named && !bundle.matches_artifact_hash((*named)->artifact_hash))
    return std::unexpected(LibraryError::name_conflict((*named)->id, (*named)->name, (*named)->artifact_hash));
  return {};
}

// The view holds pointers that are dereferenced unchecked, so the bundles must exist for the whole
// call. Passing here reserves nothing; an ingest runs the same checks again.
base::Result<void, LibraryError> LibraryService::preflight(LibraryContentView content) {
  return std::visit([this](const auto* bundle) { return preflight_of(*bundle); }, content);
}

base::Result<CenterSnapshot, LibraryError> LibraryService::ingest(ContentBundle bundle) {
  return ingest_with_git(std::move(bundle), std::nullopt);
}

base::Result<CenterSnapshot, LibraryError> LibraryService::ingest_with_git(
    ContentBundle bundle, const std::optional<std::filesystem::path>& git_executable) {
  return ingest_one(std::move(bundle), git_executable);
}

base::Result<CenterSnapshot, LibraryError> LibraryService::ingest_with_git(
    FileContentBundle bundle, const std::optional<std::filesystem::path>& git_executable) {
  return ingest_one(std::move(bundle), git_executable);
}

template <class Bundle>
base::Result<CenterSnapshot, LibraryError> LibraryService::ingest_one(
    Bundle bundle, const std::optional<std::filesystem::path>& git_executable) {
  // Normalized first, so that the lookups, the staged bundle and the stored snapshot all use one
  // spelling of the name.
  bundle.name = bundle.normalized_name();
  ORVANE_TRY_VOID(preflight_of(bundle));
  // By the preflight, a skill of that name holds the same content: the ingest joins it.
  ORVANE_TRY(existing, repository_->find_by_name(bundle.name));

  const std::string operation_id = base::uuid_v7();
  // A single ingest has no later shared flush to rely on, unlike the batch, which stages with
  // `WithBatch` and flushes once for all its entries.
  ORVANE_TRY(artifact, artifacts_->stage(operation_id, &bundle, ArtifactStore::Flush::Now));
  // Joining keeps the existing skill's id and name and brings only the new origin; otherwise a
  // fresh id is made. The operation id is separate from the skill id and ties the staging, the row
  // and the version steps together.
  const model::PreparedIngest ingest{
      .operation_id = operation_id,
      .center = CenterSnapshot{.id = *existing ? (*existing)->id : base::uuid_v7(),
                               .name = *existing ? (*existing)->name : bundle.name,
                               .artifact_hash = artifact->artifact_hash,
                               .origin_item_id = bundle.origin},
      .origin_item_id = bundle.origin,
      .artifact = *artifact,
      .git_executable = git_executable,
      .previous_version_ref = std::nullopt,
      .version = std::nullopt,
  };
  // Both steps capture locals by reference, so they may run only within this call.
  const Compensation drop_staging = [&] { return artifacts_->rollback(*artifact); };
  const Compensation end_row = [&] { return repository_->rollback(operation_id); };

  // No row was written, so only the staging has to go.
  if (auto prepared = repository_->prepare(ingest); !prepared)
    return std::unexpected(compensate(std::move(prepared.error()), {drop_staging}));
  if (auto published = artifacts_->commit(*artifact); !published)
    return std::unexpected(compensate(std::move(published.error()), {drop_staging, end_row}));

  // Grouped in one lambda so that a failure in any of the three steps reaches the same undo below.
  // The version is prepared, then published, and only then is the row committed.
  auto committed = [&]() -> base::Result<CenterSnapshot, LibraryError> {
    ORVANE_TRY_VOID(repository_->prepare_ingest_version(operation_id));
    ORVANE_TRY_VOID(repository_->publish_ingest_version(operation_id));
    return repository_->commit(operation_id);
  }();
  if (!committed) {
    // The files have been published by now, so they are taken back with `rollback_committed`, not
    // with the `rollback` used for staged ones.
    const Compensation drop_artifact = [&] { return artifacts_->rollback_committed(*artifact); };
    return std::unexpected(compensate(std::move(committed.error()), {drop_artifact, end_row}));
  }
  return committed;
}

base::Result<std::optional<CenterSnapshot>, LibraryError> LibraryService::center_by_origin(std::string_view item_id) {
  return repository_->find_by_origin(item_id);
}

base::Result<std::optional<CenterSnapshot>, LibraryError> LibraryService::center_by_name(std::string_view name) {
  return repository_->find_by_name(name);
}

base::Result<void, LibraryError> LibraryService::associate_origin(std::string_view center_id,
                                                                  std::string_view item_id) {
  ORVANE_TRY_VOID(repository_->associate_origin(center_id, item_id));
  return {};
}

base::Result<std::uint64_t, LibraryError> LibraryService::origin_count(std::string_view center_id) {
  return repository_->origin_count(center_id);
}

base::Result<void, LibraryError> LibraryService::remove_managed(std::string_view item_id, UnmanagedDecision decision) {
  const std::string operation_id = base::uuid_v7();
  ORVANE_TRY(center, repository_->find_by_origin(item_id));
  if (!*center) return std::unexpected(LibraryError::repository("managed center was not found for " + std::string(item_id)));
  // No hash means there are no files to take away: `artifact` stays empty, and each later store
  // step is skipped while the row is still processed.
  ORVANE_TRY(hash, repository_->removal_artifact(item_id));
  std::optional<model::StagedArtifact> artifact;
  if (*hash) {
    // Planned before the row is written, because the row carries the plan that recovery needs to
    // restore or finish the removal.
    ORVANE_TRY(planned, artifacts_->plan_removal(operation_id, **hash));
    artifact = std::move(*planned);
  }
  // A failure here returns without compensation, since `stage_removal` has not run yet.
  ORVANE_TRY_VOID(repository_->prepare_removal(
      model::PreparedRemoval{operation_id, std::string(item_id), decision, *center, artifact}));

  auto committed = [&]() -> base::Result<void, LibraryError> {
    if (artifact) ORVANE_TRY_VOID(artifacts_->stage_removal(*artifact));
    return repository_->commit_removal(operation_id);
  }();
  if (!committed) {
    // Also runs when `stage_removal` itself failed. Without an artifact it succeeds at once, so
    // the row is still rolled back.
    const Compensation restore = [&]() -> base::Result<void, LibraryError> {
      return artifact ? artifacts_->restore_removal(*artifact) : base::Result<void, LibraryError>();
    };
    const Compensation end_row = [&] { return repository_->rollback_removal(operation_id); };
    return std::unexpected(compensate(std::move(committed.error()), {restore, end_row}));
  }
  // The removal is committed and so done: what fails from here on stays for recovery, which
  // finishes the row.
  if (artifact && !artifacts_->finish_removal(*artifact)) return {};
  (void)repository_->complete_removal(operation_id);
  // Success is reported even if completing the row failed, because the removal itself is already
  // committed.
  return {};
}

base::Result<SourceDetachPlan, LibraryError> LibraryService::plan_source_detach(std::span<const std::string> item_ids) {
  ORVANE_TRY(associations, repository_->source_associations(std::vector<std::string>(item_ids.begin(), item_ids.end())));
  return SourceDetachPlan::from(std::move(*associations));
}

// Ingests are settled before removals. The first error stops the pass and leaves the remaining
// rows as they were for a later call.
base::Result<void, LibraryError> LibraryService::recover() {
  ORVANE_TRY(ingests, repository_->pending());
  for (const auto& ingest : *ingests) ORVANE_TRY_VOID(recover_ingest(ingest));
  ORVANE_TRY(removals, repository_->pending_removals());
  for (const auto& [removal, state] : *removals) ORVANE_TRY_VOID(recover_removal(removal, state));
  return {};
}

// A pending ingest is undone, not finished, however far it got. The files go before the row, so a
// failure between the two leaves the row to try again from.
base::Result<void, LibraryError> LibraryService::recover_ingest(const model::PreparedIngest& ingest) {
  ORVANE_TRY_VOID(artifacts_->rollback_committed(ingest.artifact));
  return repository_->rollback(ingest.operation_id);
}

// The commit decides the direction: a committed removal is carried forward to its end, a prepared
// one gets its files back and its row rolled back. A row in another state is left alone and counts
// as success.
base::Result<void, LibraryError> LibraryService::recover_removal(const model::PreparedRemoval& removal,
                                                                 model::OperationState state) {
  if (state == model::OperationState::Committed) {
    if (removal.artifact) ORVANE_TRY_VOID(artifacts_->finish_removal(*removal.artifact));
    return repository_->complete_removal(removal.operation_id);
  }
  if (state != model::OperationState::Prepared) return {};
  if (removal.artifact) ORVANE_TRY_VOID(artifacts_->restore_removal(*removal.artifact));
  return repository_->rollback_removal(removal.operation_id);
}

content_contracts::LibraryError managed_removal_error(std::string message) {
  return LibraryError::removal("skill_removal_failed", std::move(message));
}

// A failure that is not about frozen agents must carry a text, as `text()` is dereferenced without
// a check.
content_contracts::LibraryError managed_removal_mutation_error(const port::CatalogMutationFailure& failure) {
  if (const auto* frozen = failure.frozen()) return LibraryError::frozen_agents(frozen->agent_ids());
  return managed_removal_error(*failure.text());
}

}  // namespace orvane::catalog::service
