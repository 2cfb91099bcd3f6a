#pragma once
// The library's implementation of the library capability: taking a discovered skill into the
// library (ingest), looking library skills up by origin or name, linking an origin to an
// existing skill, taking a skill out when its candidate stops being managed (managed removal),
// planning which skills lose their origin when a source goes away, and finishing or undoing
// what a crash left of the first two.
//
// Ingest and managed removal run in two phases: a journal row is written first, the file and
// database steps follow, and a failure before the change is committed is compensated at once
// (the compensating steps in order; when one of them fails its error replaces the first).
// An ingest row goes "prepared" -> "committed" (final, nothing to complete) or "rolled_back";
// a removal row "prepared" -> "committed" -> "completed" or "rolled_back". Once a removal is
// committed it is done: a failure of its later steps is not reported, and the next recovery
// finishes it.
//
// The service holds only its two stores (cheap to copy), takes no lock, and may be called from
// any thread; recovery runs inside the storage's start-up recovery, under the mutation lock.
// Errors are the library's `LibraryError`, passed on unchanged from the stores except the
// refusals made here (already managed, name conflict, "managed center was not found for <id>").

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/catalog/artifact_store.hpp"
#include "orvane/catalog/library_repository.hpp"
#include "orvane/catalog/model.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/content-contracts/library_capability.hpp"

namespace orvane::catalog::service {

using content_contracts::ContentBundle;
using content_contracts::FileContentBundle;
using content_contracts::LibraryContent;
using content_contracts::LibraryContentView;
using content_contracts::SourceDetachPlan;
using content_contracts::UnmanagedDecision;

class LibraryService final : public content_contracts::LibraryCapability {
public:
  LibraryService(std::shared_ptr<LibraryRepository> repository, std::shared_ptr<ArtifactStore> artifacts)
      : repository_(std::move(repository)), artifacts_(std::move(artifacts)) {}

  // Whether the content may be ingested now: it is valid, its origin is not managed yet, and a
  // skill of the same name (by name key) holds the same content. Content named by files has the
  // same checks, refusals and records as the same content held: its files are copied into the
  // store from below the bundle's root, never held in memory.
  base::Result<void, LibraryError> preflight(LibraryContentView content) override;
  // `ingest_with_git` without a git program: no version is recorded.
  base::Result<CenterSnapshot, LibraryError> ingest(ContentBundle bundle) override;
  // Takes the bundle in under its normalised name: a new skill with a fresh UUID v7 id, or the
  // existing skill of that name with the same content (joined: no new skill; the origin only
  // when it had none). With a git program, a skill without versions gets its "baseline"
  // version. Refuses what `preflight` refuses, before anything is staged.
  base::Result<CenterSnapshot, LibraryError> ingest_with_git(
      ContentBundle bundle, const std::optional<std::filesystem::path>& git_executable);
  base::Result<CenterSnapshot, LibraryError> ingest_with_git(
      FileContentBundle bundle, const std::optional<std::filesystem::path>& git_executable);
  // `ingest_batch_with_git` without a git program, as `ingest`.
  std::vector<base::Result<CenterSnapshot, LibraryError>> ingest_batch(std::vector<LibraryContent> contents) override;
  // `ingest_with_git` of each content in order, stopping at the first failure: one result per
  // content taken in, then that failure, with the records one call each would write. Neighbouring
  // contents of one kind with distinct names are written together: staged, flushed once,
  // published, their versions written and their refs moved in one go, their rows committed in
  // order. When a step of the batch fails, what it left is compensated and its contents are
  // taken in one by one.
  std::vector<base::Result<CenterSnapshot, LibraryError>> ingest_batch_with_git(
      std::vector<LibraryContent> contents, const std::optional<std::filesystem::path>& git_executable);
  bool takes_named_files() const override { return true; }

  base::Result<std::optional<CenterSnapshot>, LibraryError> center_by_origin(std::string_view item_id) override;
  base::Result<std::optional<CenterSnapshot>, LibraryError> center_by_name(std::string_view name) override;
  base::Result<void, LibraryError> associate_origin(std::string_view center_id, std::string_view item_id) override;
  base::Result<std::uint64_t, LibraryError> origin_count(std::string_view center_id) override;
  // Detaches the item from its skill (deleting the skill, and its artifact when nothing else
  // uses it, once no origin remains) and gives the item the decision.
  base::Result<void, LibraryError> remove_managed(std::string_view item_id, UnmanagedDecision decision) override;
  base::Result<SourceDetachPlan, LibraryError> plan_source_detach(std::span<const std::string> item_ids) override;

  // --- recovery ----------------------------------------------------------------------------
  // Every pending ingest, then every pending removal, in id order; the first failure stops.
  base::Result<void, LibraryError> recover();
  // A prepared ingest is undone: its artifact deleted unless still referenced, a moved version
  // ref put back, the row "rolled_back".
  base::Result<void, LibraryError> recover_ingest(const model::PreparedIngest& ingest);
  // A prepared removal is undone (its artifact moved back, the row "rolled_back"); a committed
  // one is finished (the moved-aside artifact deleted, the row "completed").
  base::Result<void, LibraryError> recover_removal(const model::PreparedRemoval& removal, model::OperationState state);

private:
  struct BatchEntry;
  template <class Bundle>
  base::Result<void, LibraryError> preflight_of(const Bundle& bundle);
  template <class Bundle>
  base::Result<CenterSnapshot, LibraryError> ingest_one(Bundle bundle,
                                                        const std::optional<std::filesystem::path>& git_executable);
  template <class Bundle>
  std::vector<base::Result<CenterSnapshot, LibraryError>> ingest_batch_of(
      std::vector<Bundle> bundles, const std::optional<std::filesystem::path>& git_executable);
  // One run of bundles with distinct names; false when it ended on a failure.
  template <class Bundle>
  bool ingest_run(std::span<Bundle> bundles, const std::optional<std::filesystem::path>& git_executable,
                  std::vector<base::Result<CenterSnapshot, LibraryError>>& results);
  // Undoes the entries not committed, as a failed ingest compensates itself.
  base::Result<void, LibraryError> abandon(std::span<const BatchEntry> entries);

  std::shared_ptr<LibraryRepository> repository_;
  std::shared_ptr<ArtifactStore> artifacts_;
};

// The batch removal's error for a failed removal impact: the removal case with code
// "skill_removal_failed" and the message.
content_contracts::LibraryError managed_removal_error(std::string message);
// The same for a failed removal of a skill: the frozen-agents case keeps the agent ids, a
// failure text becomes the removal case as above.
content_contracts::LibraryError managed_removal_mutation_error(const port::CatalogMutationFailure& failure);

}  // namespace orvane::catalog::service
