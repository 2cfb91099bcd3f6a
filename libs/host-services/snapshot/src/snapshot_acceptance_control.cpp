// Reading the cloud branch back after an upload.

#include "orvane/host-services/snapshot_acceptance_control.hpp"

#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/digest.hpp"

namespace orvane::host_services {
namespace {

using sync_contracts::SnapshotAcceptance;
using sync_contracts::SnapshotAcceptedState;
using sync_contracts::SnapshotRemoteError;
using RemoteKind = SnapshotRemoteError::Kind;
using TransferKind = SnapshotGitTransferError::Kind;

// Digests one revision of the local repository.
std::expected<SnapshotAcceptance, SnapshotGitTransferError> digest_acceptance(const GitSnapshotStore& store,
                                                                              const SnapshotGitRevision& revision) {
  // A failed digest returns its transfer error from here, so an acceptance always carries both
  // revision and digest.
  ORVANE_TRY(digest, store.snapshot_digest(revision));
  return SnapshotAcceptance{revision, std::move(*digest)};
}

}  // namespace

// Only three transfer failures keep a meaning of their own; every other kind is reported as the
// remote being unavailable.
SnapshotRemoteError snapshot_acceptance_error(const SnapshotGitTransferError& error) {
  switch (error.kind()) {
    case TransferKind::RemoteInvalid: return RemoteKind::BindingMismatch;
    case TransferKind::TransferBusy: return RemoteKind::Busy;
    case TransferKind::RemoteGenerationChanged: return RemoteKind::GenerationChanged;
    default: return RemoteKind::Unavailable;
  }
}

// Asks whether the candidate is part of the cloud branch, even when newer commits already follow
// it.
std::expected<SnapshotAcceptedState, SnapshotRemoteError> GitSnapshotAcceptanceControl::published(
    const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token,
    const SnapshotGitRevision& candidate) {
  return read(remote, access_token, candidate);
}

std::expected<SnapshotAcceptedState, SnapshotRemoteError> GitSnapshotAcceptanceControl::accepted(
    const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token) {
  // With no candidate to look for, the branch head itself is what gets digested.
  return read(remote, access_token, std::nullopt);
}

std::expected<SnapshotAcceptedState, SnapshotRemoteError> GitSnapshotAcceptanceControl::read(
    const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token,
    const std::optional<SnapshotGitRevision>& published) {
  // Everything that touches the network runs under the lease, which ends with this block.
  auto cloud = [&]() -> std::expected<std::optional<SnapshotAcceptance>, SnapshotGitTransferError> {
    // Checked ahead of the lease, so a refused credential returns without taking it.
    ORVANE_TRY_VOID(transport_->validate_credential(remote, access_token));
    ORVANE_TRY(lease, transport_->lease(remote.generation));
    // A head the transport has just seen on this remote is not asked for again.
    std::optional<SnapshotGitRevision> head;
    // Two levels of optional: the outer one says whether a head was handed over, the inner one
    // whether the branch has a head at all. A handed-over "no head" therefore also skips the
    // request.
    if (auto handed = transport_->take_observed_head(remote)) {
      head = std::move(*handed);
    } else {
      ORVANE_TRY(asked, transport_->remote_head(remote, access_token));
      head = std::move(*asked);
    }
    // A branch without a head is a valid answer, not an error; the generation is still checked
    // below.
    if (!head) return std::nullopt;
    ORVANE_TRY(fetched, transport_->fetch_reference(remote, access_token, cloud_main_ref, *head, observed_cloud_ref));

    const GitSnapshotStore& store = *transport_->store();
    if (!published) return digest_acceptance(store, *fetched);
    // A candidate the local store cannot read even after the fetch counts as not accepted, rather
    // than as a failure.
    if (!store.check_readable(*published)) return std::nullopt;
    ORVANE_TRY(ancestor, store.common_ancestor(*published, *fetched));
    // The candidate is in the branch exactly when it is its own common ancestor with the head. In
    // a history A, B, C with head C, candidate B yields B and is accepted; if the head D forked
    // from A, the result is A and nothing is accepted. The digest is then the candidate's, not the
    // head's.
    if (*ancestor != published) return std::nullopt;
    return digest_acceptance(store, *published);
  }();
  if (!cloud) return std::unexpected(snapshot_acceptance_error(cloud.error()));

  // Asked again after the reading, since the remote may have changed generation meanwhile. If the
  // caller's 7 has become 8, what was read is discarded, even when it was "nothing accepted".
  ORVANE_TRY(generation, repository_control_->generation(remote, access_token));
  if (*generation != remote.generation) return std::unexpected(RemoteKind::GenerationChanged);
  return SnapshotAcceptedState{remote.account_id, std::move(*cloud), remote.generation};
}

}  // namespace orvane::host_services
