#pragma once
// The ports through which the discovery feature reaches storage, the cross-process control of
// source operations, and the observers of operations. The state database implements the four
// storage ports and the mutation coordinator; the runtime implements the operation control;
// each program implements the event sink (source_operation_event_sink.hpp). Every port is a
// shared handle called synchronously from the thread that runs an operation; implementations
// serialise their own state.
//
// Storage operations fail with a `StorageError` (a code and its text) that the caller wraps into
// its own error; the others fail with a `SourceProviderError`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/sources/discovery_decisions.hpp"
#include "orvane/sources/discovery_mutation_error.hpp"
#include "orvane/sources/operation_state_error.hpp"
#include "orvane/sources/source_operation_event_sink.hpp"
#include "orvane/sources/source_operation_records.hpp"
#include "orvane/sources/storage_error.hpp"

namespace orvane::sources {

using source_contracts::SourceCancellationToken;
using source_contracts::SourceProviderError;

// The stored records are only named here; discovery_records.hpp holds them (and JSON with them).
struct StoredItem;
struct ProjectionItem;
template <typename Item>
struct DiscoverySource;
using SourceProjection = DiscoverySource<ProjectionItem>;
struct DiscoveryStateSnapshot;
struct SourceCatalog;

// An exclusive section, held while candidates or a source change; released when destroyed.
class DiscoveryMutationGuard {
public:
  virtual ~DiscoveryMutationGuard() = default;
};

// What a running operation registers with the control.
struct SourceOperationControlRequest {
  std::string operation_id;  // empty: the control gives the operation a new UUID v7
  source_contracts::SourceProviderId provider_id;
  // The operation's target: the provider id's text, a source id, or listed source ids joined by ",".
  std::string provider_display;
  // Hold the provider's exclusive operation lock ("provider." + id + ".lock") while running.
  bool provider_lock = false;
};

// What the control knows of one operation.
struct SourceOperationControlStatus {
  std::string operation_id;
  SourceOperationState state = SourceOperationState::Running;
  std::vector<std::string> targets;
  bool cancellable = false;
  bool cancel_requested = false;
  std::vector<std::string> failures;  // the texts given when it finished, or "refresh_interrupted"
  friend bool operator==(const SourceOperationControlStatus&, const SourceOperationControlStatus&) = default;
};

// Stored candidates.
class DiscoveryRepository {
public:
  virtual ~DiscoveryRepository() = default;
  // None when the id is not a present candidate of a present source.
  virtual std::expected<std::optional<StoredItem>, StorageError> item(std::string_view item_id) = 0;
  // Fails with "candidate was not found: " + id, changing nothing, when there is no such candidate.
  virtual std::expected<void, StorageError> set_decision(std::string_view item_id, CandidateDecision decision) = 0;
};

// The saved sources and their candidates.
class DiscoveryStateRepository {
public:
  virtual ~DiscoveryStateRepository() = default;
  // All present sources ordered by provider id, name and id, with their present candidates.
  virtual std::expected<DiscoveryStateSnapshot, StorageError> snapshot() = 0;
  // The present sources of one provider, in the snapshot's order, with their present candidates.
  // The default filters the whole snapshot; the state database reads only that provider's rows.
  virtual std::expected<DiscoveryStateSnapshot, StorageError> provider_snapshot(std::string_view provider_id);
  // The revisions of one provider's present sources, in the snapshot's order: what a check for a
  // changed source needs without its candidates. The default takes them from the provider's
  // snapshot; the state database reads the one column.
  virtual std::expected<std::vector<std::string>, StorageError> provider_revisions(std::string_view provider_id);
  // The metadata and the candidates' ids and content hashes of one provider's present sources, in
  // the snapshot's order (the candidates in no given order): what a catalog of the provider shows.
  // The default takes them from the provider's snapshot; the state database reads those columns.
  virtual std::expected<std::vector<SourceCatalog>, StorageError> provider_catalogs(std::string_view provider_id);
  // Ids of all stored items of the source, present or not, in byte order.
  virtual std::expected<std::vector<std::string>, StorageError> source_item_ids(std::string_view source_id) = 0;
  // Distinct provider ids with present sources, in byte order.
  virtual std::expected<std::vector<std::string>, StorageError> provider_ids() = 0;
  // One transaction: store each source as present, mark its items absent, store its given items
  // as present (new ones pending, returning ones keep their decision); then each non-warning
  // diagnostic whose field names a source marks that present source "failed".
  virtual std::expected<void, StorageError> replace_sources(const std::vector<SourceProjection>& sources,
                                                              const std::vector<SourceProviderError>& diagnostics) = 0;
  // One transaction: sources of the provider that are neither given nor retained stop being
  // present with their items; the given sources and diagnostics are stored as by `replace_sources`.
  virtual std::expected<void, StorageError> reconcile_provider(
      const source_contracts::SourceProviderId& provider, const std::vector<SourceProjection>& sources,
      const std::vector<std::string>& retained_source_ids, const std::vector<SourceProviderError>& diagnostics) = 0;
};

// Stored operations.
class SourceOperationRepository {
public:
  virtual ~SourceOperationRepository() = default;
  // Newest first (the state database returns at most 128, by id descending).
  virtual std::expected<std::vector<SourceOperation>, StorageError> source_operations() = 0;
  virtual std::expected<std::optional<SourceOperation>, StorageError> source_operation(
      std::string_view operation_id) = 0;
  // A new id is stored whole; for a stored one only state, message, diagnostics, processed count,
  // check result and the two cancellation flags change. A "refresh_sources" operation saved as
  // "completed" deletes the stored "failed" refresh operations of the same provider.
  virtual std::expected<void, StorageError> save_source_operation(const SourceOperation& operation) = 0;
  // As `save_source_operation`, for a record whose loss with the disk's cache loses nothing the
  // caller was told of: the store may leave it to reach the disk with its next flushed write
  // rather than wait for it. The default saves as `save_source_operation`.
  virtual std::expected<void, StorageError> save_source_operation_unflushed(const SourceOperation& operation);
  // Stores the two cancellation flags of an operation whose stored state is still "running"; an
  // operation that ended meanwhile keeps its end. True when the flags were stored. The default
  // reads, then saves (a narrow race); the state database does it in one statement.
  virtual std::expected<bool, StorageError> save_cancel_request(const SourceOperation& operation);
};

// Exclusive sections.
class DiscoveryMutationCoordinator {
public:
  virtual ~DiscoveryMutationCoordinator() = default;
  // Entered before decisions of those candidates (and the library entries they touch) change.
  virtual std::expected<std::unique_ptr<DiscoveryMutationGuard>, DiscoveryMutationError> acquire_candidates(
      const std::vector<std::string>& item_ids) = 0;
  // Entered before a whole source changes (refresh commit, removal).
  virtual std::expected<std::unique_ptr<DiscoveryMutationGuard>, DiscoveryMutationError> acquire_source(
      std::string_view source_id) = 0;
};

class SourceRemovalCoordinator {
public:
  virtual ~SourceRemovalCoordinator() = default;
  // Removes the source, its items and the planned origin links in one transaction. A plan that
  // no longer matches changes nothing: "source removal plan is stale for source: " + id (or
  // "source association changed before commit: " + id).
  virtual std::expected<void, StorageError> commit_source_removal(std::string_view source_id,
                                                                    const content_contracts::SourceDetachPlan& plan) = 0;
};

// The point of no return of a refresh.
class RefreshGate {
public:
  virtual ~RefreshGate() = default;
  // True: go on, the operation can no longer be cancelled. False: cancellation was requested,
  // do not commit. A message ("source operation state is unavailable", "source operation state
  // changed"): do not commit.
  virtual std::expected<bool, OperationStateError> before_commit() = 0;
  virtual std::expected<void, OperationStateError> after_commit() = 0;
};

// One running operation as discovery sees it.
class SourceOperationSession : public RefreshGate {
public:
  virtual std::string operation_id() const = 0;
  // The token given to `begin`.
  virtual SourceCancellationToken cancellation() const = 0;
  // False when the control holds no state for the operation.
  virtual std::expected<bool, SourceProviderError> cancel_requested() = 0;
  // Records the final state and the failures in the operation's control state.
  virtual std::expected<void, SourceProviderError> finish(SourceOperationState state,
                                                          const std::vector<std::string>& failures) = 0;
};

// Registry of running operations across processes. Its errors carry "source_busy" when the
// message begins with "source_busy:" and "state_failed" otherwise; both are retryable
// (`source_operation_control_error` builds them).
class SourceOperationControl {
public:
  virtual ~SourceOperationControl() = default;
  // "source_busy" when another operation holds the provider's lock.
  virtual std::expected<std::unique_ptr<SourceOperationSession>, SourceProviderError> begin(
      const SourceOperationControlRequest& request, const SourceCancellationToken& cancellation) = 0;
  // Without an id: one operation the control knows.
  virtual std::expected<std::optional<SourceOperationControlStatus>, SourceProviderError> status(
      std::optional<std::string_view> operation_id) = 0;
  // Fails with "source operation was not found", "source operation is no longer active" or
  // "source operation is committing; cancellation is unavailable".
  virtual std::expected<SourceOperationControlStatus, SourceProviderError> request_cancel(
      std::optional<std::string_view> operation_id) = 0;
};

// The error of the operation control for a message.
SourceProviderError source_operation_control_error(std::string message);

}  // namespace orvane::sources
