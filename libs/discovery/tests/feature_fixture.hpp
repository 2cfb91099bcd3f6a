/*
 * Wires a DiscoveryFeature to one managed storage and to test doubles that a test can script and
 * inspect. The records saved through operations are the ones the sink rereads on publication and
 * stored() hands back. In the control, begin() adds an entry under the operation id, the session
 * it returns edits that entry until it is destroyed, and status() and request_cancel() work on the
 * same entry. A session keeps a reference to its control, so the control has to outlive it.
 */
#pragma once
// The discovery feature over the real storage (operation records, removal commit, mutation
// guards, the library service) with an in-memory operation control that behaves as the
// runtime's does within one process, and a sink that checks every published record was saved
// first.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery_fixture.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/persistence/state/discovery_mutation_coordinator.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "orvane/persistence/state/source_operations.hpp"
#include "orvane/persistence/state/source_removal.hpp"

namespace orvane::discovery::testing {

using feature::DiscoveryFeature;
using sources::SourceOperation;
using sources::SourceOperationControlStatus;
using sources::SourceOperationKind;
using sources::SourceOperationState;

// Statuses by operation id; one active operation per provider; a session dropped unfinished
// is recorded "failed" with "refresh_interrupted".
class TestControl final : public sources::SourceOperationControl {
public:
  // The end state and active are kept apart: finish() writes the state, but the provider stays
  // busy until the session is destroyed and clears active.
  struct Entry {
    SourceOperationControlStatus status;
    std::string provider;
    bool active = true;
    SourceCancellationToken token;
  };

  class Session final : public sources::SourceOperationSession {
  public:
    Session(TestControl& control, std::string id) : control_(control), id_(std::move(id)) {}
    // The entry must still be in the map here, because at() throws on a missing id and an
    // exception leaving this destructor ends the program.
    ~Session() override {
      Entry& entry = control_.entries.at(id_);
      // A session whose finish() was refused also counts as unfinished, so refuse_finish leads to
      // a Failed entry once the session goes.
      if (!finished_) {
        entry.status.state = SourceOperationState::Failed;
        entry.status.failures = {"refresh_interrupted"};
      }
      entry.active = false;
    }
    // A cancel that came first wins: false tells the caller not to commit. Otherwise the entry
    // stops being cancellable before the commit starts, and status() shows that from then on.
    std::expected<bool, sources::OperationStateError> before_commit() override {
      Entry& entry = control_.entries.at(id_);
      if (entry.status.cancel_requested) return false;
      entry.status.cancellable = false;
      return true;
    }
    std::expected<void, sources::OperationStateError> after_commit() override { return {}; }
    std::string operation_id() const override { return id_; }
    SourceCancellationToken cancellation() const override { return control_.entries.at(id_).token; }
    std::expected<bool, SourceProviderError> cancel_requested() override {
      return control_.entries.at(id_).status.cancel_requested;
    }
    std::expected<void, SourceProviderError> finish(SourceOperationState state,
                                                    const std::vector<std::string>& failures) override {
      // The refusal comes before the entry is touched, so the state stays Running and finished_
      // stays false until the destructor runs.
      if (control_.refuse_finish) return std::unexpected(*control_.refuse_finish);
      Entry& entry = control_.entries.at(id_);
      entry.status.state = state;
      entry.status.failures = failures;
      entry.status.cancellable = false;
      finished_ = true;
      return {};
    }

  private:
    TestControl& control_;
    std::string id_;
    bool finished_ = false;
  };

  std::expected<std::unique_ptr<sources::SourceOperationSession>, SourceProviderError> begin(
      const sources::SourceOperationControlRequest& request, const SourceCancellationToken& cancellation) override {
    // Recorded before the busy check, so requests also holds those that were turned away.
    requests.push_back(request);
    // Ended entries stay in the map for status(), which is why active is tested and not mere
    // presence. If "op-1" still holds the provider, a second begin() for it fails with
    // "source_busy:op-1".
    for (const auto& [id, entry] : entries) {
      if (entry.active && entry.provider == request.provider_id.text()) {
        return std::unexpected(sources::source_operation_control_error("source_busy:" + id));
      }
    }
    Entry entry;
    // Filled by position: the true is cancellable, the false is cancel_requested, and the list of
    // failures starts empty.
    entry.status = {request.operation_id, SourceOperationState::Running, {request.provider_display}, true, false, {}};
    entry.provider = request.provider_id.text();
    entry.token = cancellation;
    // A reused id gets a fresh entry; a plain insert would keep the old one with its end state.
    entries.insert_or_assign(request.operation_id, std::move(entry));
    return std::make_unique<Session>(*this, request.operation_id);
  }

  std::expected<std::optional<SourceOperationControlStatus>, SourceProviderError> status(
      std::optional<std::string_view> id) override {
    const auto found = entries.find(std::string(id.value_or("")));
    // An unknown id is an empty optional and not an error, so a caller can tell an operation the
    // control has forgotten from a lookup that failed.
    if (found == entries.end()) return std::optional<SourceOperationControlStatus>();
    return std::optional<SourceOperationControlStatus>(found->second.status);
  }

  std::expected<SourceOperationControlStatus, SourceProviderError> request_cancel(
      std::optional<std::string_view> id) override {
    const auto found = entries.find(std::string(id.value_or("")));
    if (found == entries.end()) return std::unexpected(sources::source_operation_control_error("source operation was not found"));
    auto& status = found->second.status;
    // An ended operation is refused, while a second request during the run succeeds again and
    // changes nothing more.
    if (status.state != SourceOperationState::Running)
      return std::unexpected(sources::source_operation_control_error("source operation is no longer active"));
    // The flag is what before_commit() and cancel_requested() read; the token is the separate
    // signal a session hands out through cancellation(). Both are set so that either way of
    // checking sees the request.
    status.cancel_requested = true;
    found->second.token.cancel();
    return status;
  }

  std::map<std::string, Entry> entries;
  std::vector<sources::SourceOperationControlRequest> requests;
  // While this is set, finish() fails with a copy of it; it stays in force until the test resets
  // it.
  std::optional<SourceProviderError> refuse_finish;
};

// The real operation store, whose saves a test can make fail.
class FlakyOperations final : public sources::SourceOperationRepository {
public:
  explicit FlakyOperations(persistence::state::ManagedStorage storage) : real_(std::move(storage)) {}
  std::expected<std::vector<SourceOperation>, sources::StorageError> source_operations() override {
    return real_.source_operations();
  }
  std::expected<std::optional<SourceOperation>, sources::StorageError> source_operation(std::string_view id) override {
    return real_.source_operation(id);
  }
  std::expected<void, sources::StorageError> save_source_operation(const SourceOperation& operation) override {
    // Counts attempts, including those that fail_save then turns into failures.
    ++saves;
    if (fail_save && fail_save(operation)) return std::unexpected(save_failure);
    return real_.save_source_operation(operation);
  }
  // Goes past both the counter and fail_save; before_cancel_save is the hook for this path.
  std::expected<bool, sources::StorageError> save_cancel_request(const SourceOperation& operation) override {
    if (before_cancel_save) before_cancel_save();
    return real_.save_cancel_request(operation);
  }

  // Public so that tests can seed and read records without changing saves or meeting a scripted
  // failure.
  persistence::state::source_operations::SourceOperationStore real_;
  // Gets the record about to be saved, so a test can fail one chosen save, such as the one with an
  // end state, and let the others through.
  std::function<bool(const SourceOperation&)> fail_save;
  sources::StorageError save_failure = std::string("managed state is busy");
  // Runs just before the cancel is stored, which lets a test slip another write in between the
  // feature's read and its save.
  std::function<void()> before_cancel_save;
  int saves = 0;
};

// Keeps every published record and checks that each was the stored record when published.
class CheckingSink final : public sources::SourceOperationEventSink {
public:
  explicit CheckingSink(std::shared_ptr<sources::SourceOperationRepository> operations)
      : operations_(std::move(operations)) {}
  void publish(const SourceOperation& operation) override {
    published.push_back(operation);
    auto stored = operations_->source_operation(operation.id);
    // A failed read, a missing record and a record that differs in what the comparison covers each
    // count as unsaved. The sink just counts, so a test has to check the counter itself.
    if (!stored || !*stored || **stored != operation) ++unsaved_publications;
  }
  // Progress previews are kept without a look at the storage, as they are not operation records.
  void publish_preview(const sources::SourceOperationProgress& progress) override { previews.push_back(progress); }

  std::vector<SourceOperation> published;
  std::vector<sources::SourceOperationProgress> previews;
  int unsaved_publications = 0;

private:
  std::shared_ptr<sources::SourceOperationRepository> operations_;
};

class FeatureTest : public DiscoveryTest {
protected:
  FeatureTest() {
    operations = std::make_shared<FlakyOperations>(*storage);
    // The sink copies the shared pointer, so operations has to be set first or the sink would hold
    // a null repository.
    sink = std::make_shared<CheckingSink>(operations);
    library = std::make_shared<catalog::service::LibraryService>(persistence::lifecycle::library::library_service(*storage));
  }

  // Builds a feature over the fixture's shared members, so two features made in one test see the
  // same records, control and sink.
  DiscoveryFeature feature(std::vector<std::shared_ptr<source_contracts::SourceProviderCapability>> providers,
                           std::shared_ptr<feature::CandidateConflictProjector> conflicts = nullptr,
                           const std::function<void(feature::DiscoveryPorts&)>& adjust = {}) {
    std::vector<std::pair<SourceProviderId, SourceProviderRegistry::Provider>> bound;
    for (auto& provider : providers) bound.emplace_back(provider->descriptor().id, provider);
    auto registry = SourceProviderRegistry::create(std::move(bound), coordinator);
    EXPECT_TRUE(registry.has_value());
    feature::DiscoveryPorts ports{
        .discovery_state = state,
        .operations = operations,
        .library = library,
        .removal = std::make_shared<persistence::state::source_removal::SourceRemovalStore>(*storage),
        .providers = std::move(*registry),
        .mutations = std::make_shared<persistence::state::StorageDiscoveryMutationCoordinator>(*storage),
        .control = control,
        .events = sink,
        .conflicts = std::move(conflicts),
    };
    // Runs after the ports are filled and before they are moved into the feature, so a test can
    // replace any of them.
    if (adjust) adjust(ports);
    return DiscoveryFeature(std::move(ports));
  }

  // Reads past the feature, so the result is the record as saved and not as reconciled. A failed
  // read fails the test; a missing record is just an empty optional.
  std::optional<SourceOperation> stored(std::string_view id) {
    auto found = operations->real_.source_operation(id);
    EXPECT_TRUE(found.has_value());
    return found ? *found : std::nullopt;
  }

  // A local folder with one skill per name.
  std::string folder(std::string_view name, std::vector<std::string> skills) {
    const fs::path root = home / name;
    fs::create_directories(root);
    for (const auto& skill : skills) make_skill(root / skill);
    return root.string();
  }

  static source_contracts::SourceAddInput path_input(std::string path) { return {{"path", std::move(path)}}; }

  // Needs no storage, so it is made here, before the constructor body runs; the three members
  // below are filled there.
  std::shared_ptr<TestControl> control = std::make_shared<TestControl>();
  std::shared_ptr<FlakyOperations> operations;
  std::shared_ptr<CheckingSink> sink;
  std::shared_ptr<catalog::service::LibraryService> library;
  SourceCancellationToken token;
};

}  // namespace orvane::discovery::testing
