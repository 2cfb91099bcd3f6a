// Taking many bundles in at once: each keeps its own journal row and records, but the batch
// flushes the content store once and writes its versions with one call to the repository.

#include <set>

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/catalog/library_service.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::catalog::service {

struct LibraryService::BatchEntry {
  std::string operation_id;
  model::StagedArtifact artifact;
  CenterSnapshot center;
  // The index of its bundle in the run.
  std::size_t bundle = 0;
  bool published = false;
  bool committed = false;
};

std::vector<LibraryResult<CenterSnapshot>> LibraryService::ingest_batch(std::vector<ContentBundle> bundles) {
  return ingest_batch_with_git(std::move(bundles), std::nullopt);
}

std::vector<LibraryResult<CenterSnapshot>> LibraryService::ingest_batch_with_git(
    std::vector<ContentBundle> bundles, const std::optional<std::filesystem::path>& git_executable) {
  std::vector<LibraryResult<CenterSnapshot>> results;
  std::size_t next = 0;
  while (next < bundles.size()) {
    // A bundle whose name an earlier one of the run has joins the skill that one creates, which
    // it finds only once that is committed: it starts the next run.
    std::set<std::string, std::less<>> names;
    std::size_t end = next;
    while (end < bundles.size() && names.insert(content_contracts::name_key(bundles[end].normalized_name())).second) ++end;
    if (!ingest_run(std::span(bundles).subspan(next, end - next), git_executable, results)) break;
    next = end;
  }
  return results;
}

LibraryResult<void> LibraryService::abandon(std::span<const BatchEntry> entries) {
  for (const BatchEntry& entry : entries) {
    if (entry.committed) continue;
    ORVANE_TRY_VOID(entry.published ? artifacts_->rollback_committed(entry.artifact) : artifacts_->rollback(entry.artifact));
    ORVANE_TRY_VOID(repository_->rollback(entry.operation_id));
  }
  return {};
}

bool LibraryService::ingest_run(std::span<ContentBundle> bundles, const std::optional<std::filesystem::path>& git,
                                std::vector<LibraryResult<CenterSnapshot>>& results) {
  std::vector<BatchEntry> entries;
  // The failure of the bundle after the last entry, which left nothing behind.
  std::optional<LibraryError> stop;
  for (std::size_t index = 0; index < bundles.size() && !stop; ++index) {
    ContentBundle& bundle = bundles[index];
    bundle.name = bundle.normalized_name();
    auto staged = [&]() -> LibraryResult<BatchEntry> {
      ORVANE_TRY_VOID(preflight(bundle));
      ORVANE_TRY(existing, repository_->find_by_name(bundle.name));
      const std::string operation_id = base::uuid_v7();
      ORVANE_TRY(artifact, artifacts_->stage_unflushed(operation_id, bundle));
      const CenterSnapshot center{.id = *existing ? (*existing)->id : base::uuid_v7(),
                                  .name = *existing ? (*existing)->name : bundle.name,
                                  .artifact_hash = artifact->artifact_hash,
                                  .origin_item_id = bundle.origin};
      const model::PreparedIngest ingest{.operation_id = operation_id,
                                         .center = center,
                                         .origin_item_id = bundle.origin,
                                         .artifact = *artifact,
                                         .git_executable = git,
                                         .previous_version_ref = std::nullopt,
                                         .version = std::nullopt};
      if (auto prepared = repository_->prepare(ingest); !prepared) {
        if (auto dropped = artifacts_->rollback(*artifact); !dropped) return std::unexpected(std::move(dropped.error()));
        return std::unexpected(std::move(prepared.error()));
      }
      return BatchEntry{operation_id, *artifact, center, index};
    }();
    if (staged) {
      entries.push_back(std::move(*staged));
    } else {
      stop = std::move(staged.error());
    }
  }

  // Where the batch could not go on: what it left is undone, and its remaining bundles go one by one.
  std::size_t first_open = 0;
  auto one_by_one = [&]() -> bool {
    if (auto abandoned = abandon(std::span(entries).subspan(first_open)); !abandoned) {
      results.push_back(std::unexpected(std::move(abandoned.error())));
      return false;
    }
    for (std::size_t index = first_open; index < entries.size(); ++index) {
      results.push_back(ingest_with_git(std::move(bundles[entries[index].bundle]), git));
      if (!results.back()) return false;
    }
    if (stop) results.push_back(std::unexpected(std::move(*stop)));
    return !stop;
  };

  if (!entries.empty()) {
    if (!artifacts_->flush_staging()) return one_by_one();
    for (BatchEntry& entry : entries) {
      if (!artifacts_->commit_unflushed(entry.artifact)) return one_by_one();
      entry.published = true;
    }
    if (!artifacts_->flush_commits()) return one_by_one();
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const BatchEntry& entry : entries) ids.push_back(entry.operation_id);
    if (!repository_->prepare_ingest_versions(ids) || !repository_->publish_ingest_versions(ids)) return one_by_one();
    for (BatchEntry& entry : entries) {
      auto committed = repository_->commit(entry.operation_id);
      if (!committed) return one_by_one();
      entry.committed = true;
      ++first_open;
      results.push_back(std::move(*committed));
    }
  }
  if (stop) results.push_back(std::unexpected(std::move(*stop)));
  return !stop;
}

}  // namespace orvane::catalog::service
