#pragma once
// A device whose library is the real one: the state database and content store of its data
// directory, read by the state store's capture and replaced by its journaled import, with the
// import's recovery registered as the runtime registers it. Every journaled step of an import
// and every backup folder written are told to the device's step hooks, so a test can stop the
// process right there.

#include <memory>
#include <stdexcept>
#include <string>

#include "coordinator_fixture.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"

namespace orvane::membership_sync::testing {

// Both applies of the state store, each journaled step heard by the hooks.
class ObservedStoreApply final : public sc::AccountSnapshotApply, public sc::AccountSnapshotSyncApply {
public:
  ObservedStoreApply(persistence::state::ManagedStorage storage, std::shared_ptr<StepHooks> hooks)
      : storage_(std::move(storage)), hooks_(std::move(hooks)) {}
  std::expected<sc::SnapshotImportReceipt, SnapshotApplyError> apply_account_snapshot(
      const sc::SnapshotImportPlan& plan, const sc::SourceConfigurationExporter& exporter,
      sc::SnapshotDeviceSession& session) override {
    return persistence::snapshot::snapshot_import::apply_account_snapshot(storage_, plan, exporter, session, observer());
  }
  std::expected<sc::SnapshotImportReceipt, SnapshotApplyError> apply_synchronized_snapshot(
      const sc::SnapshotSyncApplyPlan& plan, const sc::SourceConfigurationExporter& exporter,
      sc::SnapshotDeviceSession& session) override {
    return persistence::snapshot::snapshot_import::apply_synchronized_snapshot(storage_, plan, exporter, session, observer());
  }

private:
  persistence::snapshot::snapshot_import::StepObserver observer() const {
    return [hooks = hooks_](std::string_view step) { hooks->done(step); };
  }
  persistence::state::ManagedStorage storage_;
  std::shared_ptr<StepHooks> hooks_;
};

// The backup folder store; "backup_written" once a folder is complete.
class ObservedDirectoryStore final : public sc::SnapshotDirectoryStore {
public:
  explicit ObservedDirectoryStore(std::shared_ptr<StepHooks> hooks) : hooks_(std::move(hooks)) {}
  std::expected<sc::SnapshotExportReceipt, sc::SnapshotDirectoryError> write_export(
      const std::filesystem::path& destination, const sc::SnapshotFileTree& tree,
      const std::vector<std::filesystem::path>& managed) override {
    auto written = store_.write_export(destination, tree, managed);
    if (written) hooks_->done("backup_written");
    return written;
  }
  std::expected<sc::SnapshotFileTree, sc::SnapshotDirectoryError> read_export(
      const std::filesystem::path& folder) const override {
    return store_.read_export(folder);
  }
  std::expected<sc::DigestedSnapshotFileTree, sc::SnapshotDirectoryError> read_digested_export(
      const std::filesystem::path& folder) const override {
    return store_.read_digested_export(folder);
  }

private:
  host_services::FileSnapshotDirectoryStore store_;
  std::shared_ptr<StepHooks> hooks_;
};

struct LibraryPeer {
  std::unique_ptr<SyncDevice> device;
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  std::unique_ptr<MembershipSyncFeature> feature;

  const account_contracts::AccountAccess& access() const { return device->access(); }
  SnapshotFileTree tree() const {
    auto tree = feature->snapshot_tree();
    if (!tree) throw std::runtime_error("library not readable: " + std::string(tree.error().code()));
    return std::move(*tree);
  }
  std::string digest() const { return snapshot_format::snapshot_digest(tree()); }

  // Replaces the library with `tree` by a direct import, as a restored backup would.
  void hold(const SnapshotFileTree& tree) {
    auto prepared = feature->prepare_snapshot_import(snapshot_format::decode_snapshot(tree).value(), {});
    if (!prepared) throw std::runtime_error("import not planned: " + std::string(prepared.error().code()));
    auto preview = prepared->preview_response();
    if (!preview) throw std::runtime_error("import not previewed: " + std::string(preview.error().code()));
    auto imported = feature->apply_prepared_import(*prepared, preview->confirmation, std::nullopt);
    if (!imported) throw std::runtime_error("import failed: " + std::string(imported.error().code()));
  }

  // What the runtime's recovery of interrupted mutations does at start-up.
  void recover() {
    auto report = device->storage().recover();
    if (!report) throw std::runtime_error("recovery did not run: " + std::string(report.error().code()));
    if (!report->succeeded()) throw std::runtime_error("recovery failed: " + report->failures.front().message);
  }

  template <class Call>
  auto with(Call&& call) {
    auto run = device->engine();
    if (!run) throw std::runtime_error("sync run not assembled: " + run.error());
    SnapshotSyncCoordinator coordinator(*feature, *run->service, *device->baselines(), authority);
    return call(coordinator, run->binding);
  }
  std::expected<SnapshotSyncOutcome, SnapshotSyncExecutionError> synchronize() {
    return with([&](SnapshotSyncCoordinator& c, const auto& binding) {
      return c.synchronize(binding, access(), device->next_time());
    });
  }
  std::string sync() {
    auto outcome = synchronize();
    return outcome ? std::string(outcome->report().state()) : "error " + std::string(outcome.error().code());
  }
};

struct LibraryFixture : CoordinatorFixture {
  // A device over the library in the data directory `name` (a new one when it does not exist).
  LibraryPeer library_peer(const std::string& name, char id) {
    LibraryPeer made;
    made.device = device(name, id);
    persistence::state::ManagedStorage& storage = made.device->storage();
    persistence::snapshot::snapshot_import::register_import_recovery(storage);
    auto apply = std::make_shared<ObservedStoreApply>(storage, made.device->hooks);
    MembershipSyncPorts ports{std::make_shared<persistence::snapshot::snapshot_capture::ManagedSnapshotCapture>(storage),
                              std::make_shared<FakeExporter>(),
                              std::make_shared<ObservedDirectoryStore>(made.device->hooks),
                              std::make_shared<FakeRestorer>(),
                              apply,
                              std::make_shared<FakeBoundary>(),
                              std::make_shared<ImportDevicePlanner>(AgentProviders{claude}, home.path(), detector)};
    made.feature =
        std::make_unique<MembershipSyncFeature>(MembershipSyncFeature(std::move(ports)).with_sync_application(apply));
    return made;
  }
};

}  // namespace orvane::membership_sync::testing
