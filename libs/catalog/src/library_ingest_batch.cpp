// Taking many bundles in at once: each keeps its own journal row and records, but the batch
// flushes the content store once, writes its rows in one call to the repository before the
// publishing and commits them in one after, and writes its versions with one call.

#include <iterator>
#include <set>
#include <variant>

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/catalog/library_service.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::catalog::service {

struct LibraryService::BatchEntry {
  model::PreparedIngest ingest;
  // The index of its bundle in the run.
  std::size_t bundle = 0;
  bool published = false;
  bool committed = false;
};

std::vector<base::Result<CenterSnapshot, LibraryError>> LibraryService::ingest_batch(
    std::vector<LibraryContent> contents) {
  return ingest_batch_with_git(std::move(contents), std::nullopt);
}

std::vector<base::Result<CenterSnapshot, LibraryError>> LibraryService::ingest_batch_with_git(
    std::vector<LibraryContent> contents, const std::optional<std::filesystem::path>& git_executable) {
  std::vector<base::Result<CenterSnapshot, LibraryError>> results;
  // Neighbouring contents of one kind go in as one batch of that kind.
  for (std::size_t next = 0; next < contents.size();) {
    const std::size_t kind = contents[next].index();
    std::size_t end = next;
    while (end < contents.size() && contents[end].index() == kind) ++end;
    auto taken = std::visit(
        [&]<class Bundle>(const Bundle&) {
          std::vector<Bundle> bundles;
          bundles.reserve(end - next);
          for (std::size_t index = next; index < end; ++index) bundles.push_back(std::get<Bundle>(std::move(contents[index])));
          return ingest_batch_of(std::move(bundles), git_executable);
        },
        contents[next]);
    const bool stopped = taken.size() < end - next || (!taken.empty() && !taken.back());
    results.insert(results.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    if (stopped) break;
    next = end;
  }
  return results;
}

template <class Bundle>
std::vector<base::Result<CenterSnapshot, LibraryError>> LibraryService::ingest_batch_of(
    std::vector<Bundle> bundles, const std::optional<std::filesystem::path>& git_executable) {
  std::vector<base::Result<CenterSnapshot, LibraryError>> results;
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

base::Result<void, LibraryError> LibraryService::abandon(std::span<const BatchEntry> entries) {
  for (const BatchEntry& entry : entries) {
    if (entry.committed) continue;
    ORVANE_TRY_VOID(entry.published ? artifacts_->rollback_committed(entry.ingest.artifact)
                                    : artifacts_->rollback(entry.ingest.artifact));
    ORVANE_TRY_VOID(repository_->rollback(entry.ingest.operation_id));
  }
  return {};
}

template <class Bundle>
bool LibraryService::ingest_run(std::span<Bundle> bundles, const std::optional<std::filesystem::path>& git,
                                std::vector<base::Result<CenterSnapshot, LibraryError>>& results) {
  std::vector<BatchEntry> entries;
  // The failure of the bundle after the last entry, which left nothing behind.
  std::optional<LibraryError> stop;
  for (std::size_t index = 0; index < bundles.size() && !stop; ++index) {
    Bundle& bundle = bundles[index];
    bundle.name = bundle.normalized_name();
    auto staged = [&]() -> base::Result<BatchEntry, LibraryError> {
      ORVANE_TRY_VOID(preflight_of(bundle));
      ORVANE_TRY(existing, repository_->find_by_name(bundle.name));
      const std::string operation_id = base::uuid_v7();
      ORVANE_TRY(artifact, artifacts_->stage(operation_id, &bundle, ArtifactStore::Flush::WithBatch));
      const CenterSnapshot center{.id = *existing ? (*existing)->id : base::uuid_v7(),
                                  .name = *existing ? (*existing)->name : bundle.name,
                                  .artifact_hash = artifact->artifact_hash,
                                  .origin_item_id = bundle.origin};
      return BatchEntry{model::PreparedIngest{.operation_id = operation_id,
                                              .center = center,
                                              .origin_item_id = bundle.origin,
                                              .artifact = *artifact,
                                              .git_executable = git,
                                              .previous_version_ref = std::nullopt,
                                              .version = std::nullopt},
                        index};
    }();
    if (staged) {
      entries.push_back(std::move(*staged));
    } else {
      stop = std::move(staged.error());
    }
  }

  // The staged entries' rows together. A row that is not written ends the run there, as its
  // own ingest would: its staging and the later ones are taken back.
  if (!entries.empty()) {
    std::vector<model::PreparedIngest> ingests;
    ingests.reserve(entries.size());
    for (const BatchEntry& entry : entries) ingests.push_back(entry.ingest);
    auto prepared = repository_->prepare_batch(ingests);
    std::size_t written = 0;
    while (written < prepared.size() && prepared[written]) ++written;
    if (written < entries.size()) {
      stop = written < prepared.size() ? std::move(prepared[written].error())
                                       : LibraryError::repository("the batch's rows were not all written");
      for (std::size_t index = written; index < entries.size(); ++index) {
        auto dropped = artifacts_->rollback(entries[index].ingest.artifact);
        if (!dropped && index == written) stop = std::move(dropped.error());
      }
      entries.resize(written);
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
      if (!artifacts_->commit_unflushed(entry.ingest.artifact)) return one_by_one();
      entry.published = true;
    }
    if (!artifacts_->flush_commits()) return one_by_one();
    std::vector<std::string> ids;
    ids.reserve(entries.size());
    for (const BatchEntry& entry : entries) ids.push_back(entry.ingest.operation_id);
    if (!repository_->prepare_ingest_versions(ids) || !repository_->publish_ingest_versions(ids)) return one_by_one();
    for (auto& committed : repository_->commit_batch(ids)) {
      if (!committed) return one_by_one();
      entries[first_open].committed = true;
      ++first_open;
      results.push_back(std::move(*committed));
    }
    if (first_open < entries.size()) return one_by_one();
  }
  if (stop) results.push_back(std::unexpected(std::move(*stop)));
  return !stop;
}

}  // namespace orvane::catalog::service
