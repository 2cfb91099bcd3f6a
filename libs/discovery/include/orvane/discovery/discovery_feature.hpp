#pragma once
// The one object through which the runtime reaches discovery. Every long source command (add,
// discover, refresh, remove) runs as a tracked `SourceOperation`: it gets an id (the caller's,
// used as given, else a lowercase UUID v7), is saved and then published when it starts and
// again when it ends (a record whose save fails is not published), and scans have a live
// preview meanwhile. Scans register with the cross-process operation control, which holds the
// provider for them, lets any process cancel them and tells which ones died; a removal runs
// under the source's mutation guard instead.
//
// A change that was committed is never reported as a failure: when recording the end of an
// operation fails after its write, the result is returned with the problem as a warning, and
// reading the operation repairs what its stored record says.
//
// Reading operations back (`operation`, `query`, `cancel_operation`) reconciles stored records
// that still say "running" with the control: one whose process went away reads "failed" with
// "refresh_interrupted"; the stored row itself is not rewritten.
//
// Built once per runtime and shared by its worker threads; every call is synchronous. The
// preview store and the update result cache have their own locks, never held across a port.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/discovery/discovery_error.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/discovery_snapshot.hpp"
#include "orvane/discovery/scan_progress.hpp"
#include "orvane/discovery/source_command_error.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::discovery::feature {

// Opens a source's web address in the browser; a failure is its message.
class SourceBrowserOpener {
public:
  virtual ~SourceBrowserOpener() = default;
  virtual std::expected<void, DiscoveryError> open(std::string_view address) = 0;
};

// Opens a local directory in the file manager; a failure is its message.
class SourceDirectoryOpener {
public:
  virtual ~SourceDirectoryOpener() = default;
  virtual std::expected<void, DiscoveryError> open(const std::filesystem::path& directory) = 0;
};

// How the query learns each candidate's name conflict with the library (the decision service
// answers it). A failure whose code `content_read::is_candidate_read_error` accepts is shown on
// the candidate; any other fails the query.
class CandidateConflictProjector {
public:
  virtual ~CandidateConflictProjector() = default;
  virtual std::expected<std::optional<sources::DiscoveryConflict>, SourceLifecycleError> project_conflict(
      const sources::StoredItem& item) = 0;
  // For each candidate without a conflict (pending or not): the code of what taking it in would
  // refuse that its entries already show ("unsafe_content"), found without reading its files;
  // one answer per item, in their order. Asked once per listing, so that what the look needs is
  // taken once. Default: none for each.
  virtual std::vector<std::optional<std::string>> layout_refusals(std::span<const sources::StoredItem* const> items);
};

struct DiscoveryPorts {
  std::shared_ptr<sources::DiscoveryStateRepository> discovery_state;
  std::shared_ptr<sources::SourceOperationRepository> operations;
  std::shared_ptr<content_contracts::LibraryCapability> library;
  std::shared_ptr<sources::SourceRemovalCoordinator> removal;
  SourceProviderRegistry providers;
  std::shared_ptr<sources::DiscoveryMutationCoordinator> mutations;
  std::shared_ptr<sources::SourceOperationControl> control;
  std::shared_ptr<sources::SourceOperationEventSink> events;
  // Null: the decision service answers, or, without one, no candidate is shown with a conflict.
  std::shared_ptr<CandidateConflictProjector> conflicts = nullptr;
  // The decision service's ports; without both, decisions are refused.
  std::shared_ptr<sources::DiscoveryRepository> candidates = nullptr;
  std::shared_ptr<ContentRemovalReader> removal_impacts = nullptr;
};

// The default number of scan workers of a provider.
inline constexpr std::size_t default_scan_concurrency = 5;

class DiscoveryFeature {
public:
  template <typename T>
  using Result = base::Result<T, SourceCommandError>;

  explicit DiscoveryFeature(DiscoveryPorts ports);

  DiscoveryFeature& with_browser_opener(std::shared_ptr<SourceBrowserOpener> opener);
  DiscoveryFeature& with_directory_opener(std::shared_ptr<SourceDirectoryOpener> opener);

  const std::shared_ptr<SourceLifecycleService>& lifecycle() const { return lifecycle_; }

  // --- scanning operations ------------------------------------------------------------------
  // One add operation for the whole batch: "completed" when every input became a source,
  // "partial" when some did, "failed" when none did; its processed count is the number added.
  // `concurrency` is the source-scan preference (1 to 5).
  Result<SourceAddBatchReport> add_sources_with_id(const source_contracts::SourceProviderId& provider,
                                                   const std::vector<source_contracts::SourceAddInput>& inputs,
                                                   const source_contracts::SourceCancellationToken& cancellation,
                                                   std::size_t concurrency, std::optional<std::string> operation_id);
  // One input; the new source's id, or the input's failure with the operation id.
  Result<std::string> add_source_with_options_and_id(const source_contracts::SourceProviderId& provider,
                                                     const source_contracts::SourceAddInput& input,
                                                     const source_contracts::SourceCancellationToken& cancellation,
                                                     std::size_t concurrency, std::optional<std::string> operation_id);
  Result<RefreshReport> discover_sources_with_options_and_id(const SourceDiscoveryTarget& target,
                                                             const source_contracts::SourceCancellationToken& cancellation,
                                                             std::size_t concurrency,
                                                             std::optional<std::string> operation_id);
  // A list refresh registers under the provider of its first source, without the provider lock
  // (the lifecycle service takes the guards of every provider of the list).
  Result<RefreshReport> refresh_sources_with_options_and_id(const RefreshTarget& target,
                                                            const source_contracts::SourceCancellationToken& cancellation,
                                                            std::size_t concurrency,
                                                            std::optional<std::string> operation_id);
  Result<RefreshReport> refresh_sources(const RefreshTarget& target,
                                        const source_contracts::SourceCancellationToken& cancellation);

  // --- removal ------------------------------------------------------------------------------
  // Removes a saved source as a "remove_source" operation, under the source's mutation guard.
  // Refusals before the operation starts (guard, unknown source) write no record.
  Result<RemoveReport> remove_source_with_id(std::string_view source_id, std::optional<std::string> operation_id);

  // --- operations ---------------------------------------------------------------------------
  std::expected<std::optional<sources::SourceOperation>, SourceLifecycleError> operation(std::string_view operation_id);
  // Asks a running, cancellable operation to stop (without an id: the one running operation).
  // Only the cancellation flags are stored, and only while the stored record still runs.
  std::expected<sources::SourceOperation, SourceLifecycleError> cancel_operation(
      std::optional<std::string_view> operation_id);
  // A running record as the control knows it; never saved or published.
  std::expected<sources::SourceOperation, SourceLifecycleError> reconcile_operation(sources::SourceOperation operation);
  std::optional<sources::SourceOperationPreview> source_operation_preview(std::string_view operation_id) const;

  // --- the discovery state ------------------------------------------------------------------
  // Providers (loaded ones by id, then the unloaded ones that saved sources name), the saved
  // sources with each candidate's conflict or read issue, and the newest operations,
  // reconciled. The last three lists are left for the runtime to fill.
  std::expected<DiscoverySnapshot, SourceLifecycleError> query();
  std::expected<std::vector<source_contracts::SourceProviderDescriptor>, SourceLifecycleError> providers();
  // The update results of a completed or partial refresh or discovery, each source only under
  // its latest operation; empty for any other id.
  std::expected<std::vector<sources::SourceUpdateResult>, SourceLifecycleError> source_update_results(
      std::string_view operation_id) const;

  // --- candidate decisions -----------------------------------------------------------------
  // The first two run under the candidates' mutation guard (of the changes' ids in the order
  // given; of the one item); a guard refusal is `Rejected` with the first id (or "discovery"
  // for an empty batch) and the guard's code and message.
  std::expected<std::vector<std::string>, BatchDecisionError> set_confirmed_decisions(
      const std::vector<sources::DecisionChange>& changes, std::optional<std::string_view> confirmation);
  std::expected<std::string, BatchDecisionError> resolve_conflict(std::string_view item_id,
                                                                  sources::ConflictResolution resolution,
                                                                  std::optional<std::string_view> new_name);
  std::expected<DecisionPreview, BatchDecisionError> preview_decisions(const std::vector<sources::DecisionChange>& changes);
  std::expected<content_contracts::ContentComparison, BatchDecisionError> compare_candidate(std::string_view item_id);
  // Null when the ports gave no candidates repository or removal reader.
  const std::shared_ptr<DiscoveryService>& decisions() const { return decisions_; }

  // --- a saved source's locations -----------------------------------------------------------
  std::expected<void, SourceLifecycleError> open_source_browser(std::string_view source_id);
  std::expected<void, SourceLifecycleError> open_source_directory(
      std::string_view source_id, const source_contracts::SourceCancellationToken& cancellation);
  std::expected<std::string, SourceLifecycleError> source_browser_address(std::string_view source_id) const;
  std::expected<source_contracts::PreparedSourceLocation, SourceLifecycleError> prepare_source_directory(
      std::string_view source_id, std::optional<std::string_view> item_id,
      const source_contracts::SourceCancellationToken& cancellation) const;

  // What `finish_refresh_operation` works the end of a scan out from.
  struct OperationOutcome {
    std::vector<sources::SourceUpdateResult> updates;
    std::vector<source_contracts::SourceProviderError> diagnostics;
    std::uint64_t processed = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    bool cancelled = false;
  };

private:
  struct ScanRequest;
  struct UpdateCache {
    mutable std::mutex mutex;
    std::map<std::string, std::vector<sources::SourceUpdateResult>, std::less<>> results;
  };
  // The lifecycle call of one scan: its outcome, and its error when it failed.
  struct LifecycleRun {
    OperationOutcome outcome;
    std::optional<SourceLifecycleError> error;
  };

  Result<std::vector<source_contracts::SourceProviderError>> run_scan(
      const ScanRequest& request, const source_contracts::SourceCancellationToken& cancellation,
      std::size_t concurrency, const std::function<LifecycleRun(const ScanControl&)>& call);
  std::expected<void, SourceLifecycleError> finish_refresh_operation(sources::SourceOperation& operation,
                                                                     const OperationOutcome& outcome,
                                                                     const std::optional<SourceLifecycleError>& error,
                                                                     sources::SourceOperationSession& session);
  std::expected<ScanRequest, SourceLifecycleError> refresh_request(const RefreshTarget& target) const;
  void forget_updates_of(std::string_view source_id);
  std::expected<sources::SourceOperation, SourceLifecycleError> reconcile_with(
      sources::SourceOperation operation, const sources::DiscoveryStateSnapshot* state);
  std::vector<source_contracts::SourceProviderDescriptor> provider_list(std::vector<std::string> saved_provider_ids) const;

  std::shared_ptr<SourceLifecycleService> lifecycle_;
  std::shared_ptr<sources::DiscoveryStateRepository> discovery_state_;
  std::shared_ptr<CandidateConflictProjector> conflicts_;
  std::shared_ptr<sources::SourceOperationRepository> operations_;
  std::shared_ptr<sources::DiscoveryMutationCoordinator> mutations_;
  std::shared_ptr<sources::SourceOperationControl> control_;
  std::shared_ptr<sources::SourceOperationEventSink> events_;
  std::shared_ptr<progress::SourceOperationPreviewStore> previews_;
  std::shared_ptr<UpdateCache> update_cache_;
  std::shared_ptr<SourceDirectoryOpener> directory_opener_;
  std::shared_ptr<SourceBrowserOpener> browser_opener_;
  std::shared_ptr<DiscoveryService> decisions_;
};

}  // namespace orvane::discovery::feature
