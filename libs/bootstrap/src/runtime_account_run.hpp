#pragma once
// The engine of one account synchronisation call, with everything it holds: the call's gate
// lease, the account access, the binding, the service client and the service (which holds the
// local repositories and their locks). Dropped whole when the call returns.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "orvane/account/account_feature.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/bootstrap/task_gate.hpp"
#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/git.hpp"

namespace orvane::bootstrap {

struct AccountSyncRun {
  // Runs the steps before a pass in order; the first failure is the call's error. With a
  // revision, the retained version must belong to the generation provisioned now. With
  // `for_pass` (a synchronisation pass follows), the transport asks the cloud for its head and
  // the repository looks up its own as soon as they are made, while the library is read.
  static std::expected<std::unique_ptr<AccountSyncRun>, RuntimeError> assemble(
      Runtime::State& state, std::optional<sync_contracts::SnapshotGitRevision> revision, bool for_pass = false);

  std::optional<TaskLease> lease;
  std::shared_ptr<account::AccountFeature> account;
  std::optional<account_contracts::AccountAccess> access;
  std::shared_ptr<host_services::HttpSnapshotRepositoryControl> control;
  std::optional<sync_contracts::SnapshotSyncBinding> binding;
  std::shared_ptr<sync_contracts::SnapshotBaselineStore> baselines;
  std::unique_ptr<membership_sync::SnapshotSyncService> service;
  std::int64_t now = 0;

  // The service goes first (it holds the repositories), the lease last.
  ~AccountSyncRun() {
    service.reset();
    control.reset();
    access.reset();
    lease.reset();
  }
};

}  // namespace orvane::bootstrap
