/*
 * Gives each test device a coordinator that runs against one in-memory Library, which its capture
 * and apply ports share. Peer::with assembles a new sync run and coordinator for every operation,
 * so what carries over between operations is the device, the Library, the authority and the
 * feature. A synchronised apply writes through DeviceApply into the baseline store and then the
 * Library, and Peer::digest shows the result. CoordinatorFixture::peer does this wiring and must
 * build the device first, because the Library roots and the apply port are taken from it.
 */
#pragma once
// Devices for the coordinator: each with its own data directory (state database, sync
// repository), a library held in memory behind the feature's capture and apply ports, and an
// account authority that leases the session. Applying synchronised state confirms its
// baseline in the device's real SQLite baseline store, as the state store does.

#include <memory>
#include <stdexcept>
#include <string>

#include "feature_fixture.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "sync_fixture.hpp"

namespace orvane::membership_sync::testing {

struct HeldLease final : account_contracts::AccountAccessLease {};

struct FakeAuthority final : account_contracts::AccountAccessAuthority {
  bool refuse = false;
  std::expected<std::unique_ptr<account_contracts::AccountAccessLease>, account_contracts::AccountError> guard_access(
      const account_contracts::AccountAccess&) override {
    // Read on every call, so a test can flip it between two operations of the same peer.
    if (refuse) return std::unexpected(account_contracts::AccountError(account_contracts::AccountError::Kind::Busy));
    return std::make_unique<HeldLease>();
  }
};

// Replaces the library and confirms the baseline over the expected one; refuses as the
// library says.
struct DeviceApply final : sync_contracts::AccountSnapshotApply, sync_contracts::AccountSnapshotSyncApply {
  // The same object the Peer holds: an applied snapshot shows up in Peer::tree, and a failure set
  // by a test is seen here.
  std::shared_ptr<Library> library;
  std::shared_ptr<sync_contracts::SnapshotBaselineStore> baselines;
  std::expected<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_account_snapshot(
      const sync_contracts::SnapshotImportPlan& plan, const sync_contracts::SourceConfigurationExporter&,
      sync_contracts::SnapshotDeviceSession&) override {
    // Checked before anything changes, so a refused apply leaves the library as it was. The
    // failure is not cleared here and keeps refusing until the test resets it.
    if (library->apply_failure) return std::unexpected(*library->apply_failure);
    library->snapshot = kept(plan.snapshot);
    return sync_contracts::SnapshotImportReceipt{"0190a0b0-0000-7000-8000-000000000001",
                                                 snapshot_format::snapshot_digest(encoded(plan.snapshot)), false, {}};
  }
  std::expected<sync_contracts::SnapshotImportReceipt, SnapshotApplyError> apply_synchronized_snapshot(
      const sync_contracts::SnapshotSyncApplyPlan& plan, const sync_contracts::SourceConfigurationExporter&,
      sync_contracts::SnapshotDeviceSession&) override {
    if (library->apply_failure) return std::unexpected(*library->apply_failure);
    // The baseline goes first: when the store does not accept the change from the expected
    // baseline, neither the library nor the list of applied plans has moved. Replacing the library
    // earlier would leave new content beside an old baseline.
    if (!baselines->confirm_sync_baseline(plan.expected, plan.baseline))
      return std::unexpected(SnapshotApplyError::Kind::Baseline);
    // Only plans that got past both refusals are recorded, in the order they were applied.
    library->synchronized.push_back(plan);
    library->snapshot = kept(plan.import.snapshot);
    return sync_contracts::SnapshotImportReceipt{"0190a0b0-0000-7000-8000-000000000002",
                                                 snapshot_format::snapshot_digest(plan.tree), false, {}};
  }
};

struct Peer {
  std::unique_ptr<SyncDevice> device;
  std::shared_ptr<Library> library = std::make_shared<Library>();
  std::shared_ptr<FakeAuthority> authority = std::make_shared<FakeAuthority>();
  std::unique_ptr<MembershipSyncFeature> feature;

  // Leaves the baseline alone, so it acts as a local edit: after hold(first), sync and
  // hold(second), the baseline still describes first. A tree that does not decode throws at
  // value().
  void hold(const SnapshotFileTree& tree) { library->snapshot = snapshot_format::decode_snapshot(tree).value(); }
  SnapshotFileTree tree() const { return encoded(library->snapshot); }
  std::string digest() const { return snapshot_format::snapshot_digest(tree()); }
  const account_contracts::AccountAccess& access() const { return device->access(); }

  // Runs `call` with a coordinator built for one operation, as the runtime does.
  template <class Call>
  auto with(Call&& call) {
    // The run must outlive the coordinator, which refers to its service. The plain auto return
    // type hands the result back by value, so it may not point into the run.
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
    // One string for both endings, such as "confirmed" or "error " followed by the error code.
    return outcome ? std::string(outcome->report().state()) : "error " + std::string(outcome.error().code());
  }
};

struct CoordinatorFixture : SyncFixture {
  std::shared_ptr<FakeAgent> claude = std::make_shared<FakeAgent>("claude-code");
  std::shared_ptr<FakeDetector> detector = std::make_shared<FakeDetector>();
  std::filesystem::path backups = home.path() / "backups";

  void SetUp() override {
    std::filesystem::create_directories(backups);
    detector->installed["claude-code"] = "1.0.0";
  }

  Peer peer(const std::string& name, char id, const SnapshotFileTree& tree) {
    Peer made;
    made.device = device(name, id);
    made.hold(tree);
    made.library->roots = {made.device->data()};
    // One object serves both the import port and the synchronised port, so either path changes the
    // same library.
    auto apply = std::make_shared<DeviceApply>();
    apply->library = made.library;
    apply->baselines = made.device->baselines();
    MembershipSyncPorts ports{std::make_shared<FakeCapture>(made.library),
                              std::make_shared<FakeExporter>(),
                              std::make_shared<host_services::FileSnapshotDirectoryStore>(),
                              std::make_shared<FakeRestorer>(),
                              apply,
                              std::make_shared<FakeBoundary>(),
                              std::make_shared<ImportDevicePlanner>(AgentProviders{claude}, home.path(), detector)};
    made.feature =
        std::make_unique<MembershipSyncFeature>(MembershipSyncFeature(std::move(ports)).with_sync_application(apply));
    return made;
  }

  // Only describes the choice: local_backup("kept") stands for the folder "kept" below backups,
  // and nothing is created here.
  sync_contracts::SnapshotSyncProtectionChoice local_backup(const std::string& name) const {
    return {sync_contracts::SnapshotSyncProtectionChoice::LocalBackup{{backups, name}}};
  }
  static sync_contracts::SnapshotSyncProtectionChoice direct_overwrite() {
    return {sync_contracts::SnapshotSyncProtectionChoice::DirectOverwrite{}};
  }
  static sync_contracts::SnapshotSyncProtectionChoice cloud_version() {
    return {sync_contracts::SnapshotSyncProtectionChoice::CloudVersion{}};
  }
};

}  // namespace orvane::membership_sync::testing
