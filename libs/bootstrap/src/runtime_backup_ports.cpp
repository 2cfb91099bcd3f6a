// The ports of the membership-sync feature over the runtime's components.

#include "runtime_backup_ports.hpp"
#include "export_staging.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/membership-sync/device_session.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;
using source_contracts::SourceProviderError;

// The registry's hold on the import's providers, as the feature holds it.
class ImportBoundaryGuard final : public sync_contracts::SnapshotSourceOperationGuard {
public:
  // Converts between two guard types: the registry returns its own, the import expects the
  // contract's. Nothing calls the held guard; owning it is the point, and it is released when this
  // object is destroyed.
  explicit ImportBoundaryGuard(std::unique_ptr<discovery::SourceProviderOperationGuard> held) : held_(std::move(held)) {}

private:
  std::unique_ptr<discovery::SourceProviderOperationGuard> held_;
};

// Saved sources in and out of snapshots, and the exclusion of source operations during an
// import, all through one copy of the runtime's provider registry.
class RegistrySnapshotSources final : public sync_contracts::SourceConfigurationExporter,
                                      public sync_contracts::SourceConfigurationRestorer,
                                      public sync_contracts::SnapshotSourceOperationBoundary {
public:
  // Takes the registry by value, so this object does not depend on the lifetime of the one the
  // runtime was built with.
  explicit RegistrySnapshotSources(discovery::SourceProviderRegistry registry) : registry_(std::move(registry)) {}

  std::expected<source_contracts::SourceObject, SourceProviderError> export_source_configuration(
      const source_contracts::SourceProviderId& provider,
      const source_contracts::KnownProviderSource& source) const override {
    return registry_.export_source_configuration(provider, source);
  }

  // The registry finds the provider from the source itself; the key only names it in the backup.
  std::expected<source_contracts::RestoredSourceConfiguration, SourceProviderError> restore_source_configuration(
      const source_contracts::SourceObject& source, std::string_view,
      std::optional<std::string_view> mapping) const override {
    return registry_.restore_source_configuration(source, mapping);
  }

  // The providers stay held for as long as the returned guard lives, so the caller must keep it
  // until the import is over. On failure no guard is returned and the registry's error is passed
  // on.
  std::expected<std::unique_ptr<sync_contracts::SnapshotSourceOperationGuard>, SourceProviderError>
  acquire_import_boundary(const std::set<source_contracts::SourceProviderId>& providers) const override {
    ORVANE_TRY(held, registry_.acquire_import_boundary(providers));
    return std::make_unique<ImportBoundaryGuard>(std::move(*held));
  }

private:
  discovery::SourceProviderRegistry registry_;
};

using GitLookup = std::function<std::optional<fs::path>()>;

// The path of git while it is ready.
GitLookup ready_git_path(std::shared_ptr<git_contracts::SystemGitCapability> git) {
  // The closure asks for the status on each call instead of storing a path once. Git that becomes
  // ready after the runtime opened is therefore found by the next apply, and git that is no longer
  // ready yields no path.
  return [git = std::move(git)]() -> std::optional<fs::path> {
    // A missing capability is treated like git that is not ready: both answer with no path, not an
    // error.
    if (!git) return std::nullopt;
    // Kept in a named local because the next line reads the ready state through a pointer to it.
    const auto status = git->status();
    if (const auto* ready = git_contracts::ready_git(status)) return ready->path;
    return std::nullopt;
  };
}

// Both applies with every journaled step told to an observer.
class ObservedSnapshotApply final : public sync_contracts::AccountSnapshotApply,
                                    public sync_contracts::AccountSnapshotSyncApply {
public:
  // The observer must not be empty; `build_membership_sync` makes this class only when one was
  // given. Storage is taken by value and belongs to this object.
  ObservedSnapshotApply(persistence::state::ManagedStorage storage, persistence::snapshot::snapshot_import::StepObserver observer,
                        GitLookup git)
      : storage_(std::move(storage)), observer_(std::move(observer)), git_(std::move(git)) {}

  std::expected<sync_contracts::SnapshotImportReceipt, sync_contracts::SnapshotApplyError> apply_account_snapshot(
      const sync_contracts::SnapshotImportPlan& plan, const sync_contracts::SourceConfigurationExporter& exporter,
      sync_contracts::SnapshotDeviceSession& session) override {
    // Git is looked up at this moment, once per apply, so one import works with one answer
    // throughout.
    return persistence::snapshot::snapshot_import::apply_account_snapshot(storage_, plan, exporter, session, observer_, git_());
  }
  std::expected<sync_contracts::SnapshotImportReceipt, sync_contracts::SnapshotApplyError> apply_synchronized_snapshot(
      const sync_contracts::SnapshotSyncApplyPlan& plan, const sync_contracts::SourceConfigurationExporter& exporter,
      sync_contracts::SnapshotDeviceSession& session) override {
    // The counterpart for synchronized snapshots, with the same storage, observer and fresh git
    // lookup; only the kind of plan differs.
    return persistence::snapshot::snapshot_import::apply_synchronized_snapshot(storage_, plan, exporter, session, observer_,
                                                                    git_());
  }

private:
  persistence::state::ManagedStorage storage_;
  persistence::snapshot::snapshot_import::StepObserver observer_;
  GitLookup git_;
};

// The folder store, telling the observer when a backup folder is complete.
class ObservedDirectoryStore final : public sync_contracts::SnapshotDirectoryStore {
public:
  // The records folder has to be the one `remove_abandoned_exports` looks in, which is why both
  // get it from `export_staging_records`.
  ObservedDirectoryStore(persistence::snapshot::snapshot_import::StepObserver observer, const fs::path& records)
      : store_(*base::real_file_system(), records), observer_(std::move(observer)) {}

  std::expected<sync_contracts::SnapshotExportReceipt, sync_contracts::SnapshotDirectoryError> write_export(
      const fs::path& destination, const sync_contracts::SnapshotFileTree& tree,
      const std::vector<fs::path>& managed_roots) override {
    auto written = store_.write_export(destination, tree, managed_roots);
    // Told only after the store reports success, so an observer that sees this step can rely on
    // the folder being there. A failed write is returned unchanged and no step is reported.
    if (written) observer_("backup_written");
    return written;
  }
  // Both reads go straight to the store: they complete no backup, so there is nothing to tell the
  // observer.
  std::expected<sync_contracts::SnapshotFileTree, sync_contracts::SnapshotDirectoryError> read_export(
      const fs::path& source) const override {
    return store_.read_export(source);
  }
  std::expected<sync_contracts::DigestedSnapshotFileTree, sync_contracts::SnapshotDirectoryError> read_digested_export(
      const fs::path& source) const override {
    return store_.read_digested_export(source);
  }

private:
  host_services::FileSnapshotDirectoryStore store_;
  persistence::snapshot::snapshot_import::StepObserver observer_;
};

}  // namespace

// The one place that names this folder. For a storage root of /data it is /data/export-staging.
// Writers and the cleanup both ask here; if they used different folders, abandoned exports would
// not be found.
fs::path export_staging_records(const persistence::state::ManagedStorage& storage) {
  return storage.root() / "export-staging";
}

// Needs only the storage, not a built feature. A temporary store over the same records folder
// finds what earlier exports left and returns the removal's list.
std::vector<std::string> remove_abandoned_exports(const persistence::state::ManagedStorage& storage) {
  return host_services::FileSnapshotDirectoryStore(*base::real_file_system(), export_staging_records(storage))
      .remove_abandoned_stagings();
}

// Chooses between two sets of ports by whether an observer was given, then builds one feature over
// them. Both branches fill the same three pointers, so the code after them does not depend on the
// choice.
std::shared_ptr<const membership_sync::MembershipSyncFeature> build_membership_sync(
    const persistence::state::ManagedStorage& storage, const discovery::SourceProviderRegistry& registry,
    const std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>>& agents, const fs::path& home,
    std::shared_ptr<const agent_contracts::AgentDetectionCapability> detector,
    const persistence::snapshot::snapshot_import::StepObserver& import_steps,
    std::shared_ptr<git_contracts::SystemGitCapability> git) {
  const GitLookup git_path = ready_git_path(std::move(git));
  // One object fills three ports: exporter, restorer and boundary. Exporting, restoring and
  // holding providers therefore go through the same registry copy.
  auto sources = std::make_shared<RegistrySnapshotSources>(registry);
  std::shared_ptr<sync_contracts::AccountSnapshotApply> apply;
  std::shared_ptr<sync_contracts::AccountSnapshotSyncApply> sync_apply;
  std::shared_ptr<sync_contracts::SnapshotDirectoryStore> directory;
  // An empty observer tests as false here, which keeps it out of the classes that call it without
  // checking.
  if (import_steps) {
    // One object serves under both apply interfaces, so a plain import and a synchronized one
    // share the storage handle and the observer.
    auto observed = std::make_shared<ObservedSnapshotApply>(storage, import_steps, git_path);
    apply = observed;
    sync_apply = observed;
    directory = std::make_shared<ObservedDirectoryStore>(import_steps, export_staging_records(storage));
  } else {
    // Without an observer the persistence layer's own apply is used directly, again one object for
    // both interfaces. It gets the lookup, not a path, so git is not asked for while the runtime
    // opens.
    auto managed = std::make_shared<persistence::snapshot::snapshot_import::ManagedSnapshotApply>(storage, git_path);
    apply = managed;
    sync_apply = managed;
    directory = std::make_shared<host_services::FileSnapshotDirectoryStore>(*base::real_file_system(),
                                                                           export_staging_records(storage));
  }
  // Here `sources` is copied into its three ports, while the pointers used once are moved. The
  // planner gets the agents, the home and the shared detector.
  membership_sync::MembershipSyncPorts ports{
      .capture = std::make_shared<persistence::snapshot::snapshot_capture::ManagedSnapshotCapture>(storage),
      .exporter = sources,
      .directory = std::move(directory),
      .restorer = sources,
      .apply = std::move(apply),
      .boundary = sources,
      .planner = std::make_shared<membership_sync::ImportDevicePlanner>(
          membership_sync::AgentProviders(agents.begin(), agents.end()), home, std::move(detector)),
  };
  // The synchronized apply is not one of the ports above and is attached afterwards. The result is
  // shared as constant, so its holders can use the feature but not reconfigure it.
  return std::make_shared<const membership_sync::MembershipSyncFeature>(
      membership_sync::MembershipSyncFeature(std::move(ports)).with_sync_application(std::move(sync_apply)));
}

}  // namespace orvane::bootstrap
