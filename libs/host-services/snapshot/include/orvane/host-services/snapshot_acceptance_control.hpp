#pragma once
// GitSnapshotAcceptanceControl: what the cloud actually holds after an upload. It reads the
// cloud branch back over git (fetching it into "refs/cloud/observed", where it is checked as a
// snapshot) under the transport's network lease, then asks the sync service, after the lease is
// released, whether the repository generation is still the caller's.
//
// What callers may rely on: `accepted` names the cloud head with the digest of its tree, or
// nothing for an empty branch; `published` names the candidate only when the cloud head is the
// candidate or descends from it (a candidate missing locally, or on another line, gives no
// acceptance and no error). The state's account and generation are the repository's; a service
// that reports another generation gives "snapshot_remote_generation_changed". Transport
// failures become remote errors: a foreign credential "snapshot_remote_binding_mismatch", a held
// lease "snapshot_remote_busy", another stored generation "snapshot_remote_generation_changed",
// everything else "snapshot_remote_unavailable". No state is kept between calls; the cloud head
// the transport has just fetched or pushed is used instead of asking the cloud again.

#include <expected>
#include <memory>
#include <optional>

#include "orvane/host-services/snapshot_git_transport.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

class GitSnapshotAcceptanceControl final : public sync_contracts::SnapshotAcceptanceControl {
public:
  GitSnapshotAcceptanceControl(std::shared_ptr<GitSnapshotTransport> transport,
                               std::shared_ptr<sync_contracts::SnapshotRepositoryControl> repository_control)
      : transport_(std::move(transport)), repository_control_(std::move(repository_control)) {}

  std::expected<sync_contracts::SnapshotAcceptedState, sync_contracts::SnapshotRemoteError> published(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token,
      const SnapshotGitRevision& candidate) override;
  std::expected<sync_contracts::SnapshotAcceptedState, sync_contracts::SnapshotRemoteError> accepted(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token) override;

private:
  std::expected<sync_contracts::SnapshotAcceptedState, sync_contracts::SnapshotRemoteError> read(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token,
      const std::optional<SnapshotGitRevision>& published);

  std::shared_ptr<GitSnapshotTransport> transport_;
  std::shared_ptr<sync_contracts::SnapshotRepositoryControl> repository_control_;
};

// The remote error a transport or repository failure met while reading the cloud becomes.
sync_contracts::SnapshotRemoteError snapshot_acceptance_error(const SnapshotGitTransferError& error);

}  // namespace orvane::host_services
