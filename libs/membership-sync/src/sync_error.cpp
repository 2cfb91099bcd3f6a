// Codes of the engine's errors.

#include "orvane/membership-sync/sync_error.hpp"

namespace orvane::membership_sync {
namespace {

// Gives the engine's two error variants a kind and a text code. Each variant holds either a bare
// kind, which answers for itself, or another layer's error; kind() then names that layer, while
// code() passes on the wrapped error's own code. Overloaded joins several lambdas into the single
// visitor that std::visit takes, and its using declaration brings their call operators into one
// overload set.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

// There is no catch-all lambda, so a new alternative that none of these accepts stops the build
// instead of getting a wrong kind.
SnapshotConfirmationError::Kind SnapshotConfirmationError::kind() const {
  return std::visit(Overloaded{[](Kind kind) { return kind; }, [](const SnapshotError&) { return Kind::Snapshot; },
                               [](const SnapshotRemoteError&) { return Kind::Remote; }},
                    value_);
}

std::string_view SnapshotConfirmationError::code() const {
  // A bare Kind matches both lambdas equally well, and overload resolution then prefers this one
  // because it is not a template. The generic lambda gets the wrapped errors.
  return std::visit(Overloaded{[](Kind kind) -> std::string_view {
                                 switch (kind) {
                                   case Kind::PublicationPending: return "snapshot_publication_pending";
                                   case Kind::AcceptedRevisionChanged: return "snapshot_accepted_revision_changed";
                                   case Kind::AcceptanceContentMismatch: return "snapshot_acceptance_content_mismatch";
                                   // These kinds normally come from wrapped errors, which do not
                                   // reach this switch. Listing them instead of using a default
                                   // lets the compiler warn when a new kind has no case.
                                   case Kind::Snapshot:
                                   case Kind::Remote: break;
                                 }
                                 // A bare Snapshot or Remote kind would end here and share the
                                 // code of PublicationPending.
                                 return "snapshot_publication_pending";
                               },
                               [](const auto& wrapped) { return wrapped.code(); }},
                    value_);
}

// Names just the outermost layer: a SnapshotRemoteError held directly gives Remote, but one inside
// a SnapshotConfirmationError gives Confirmation. code() differs, since it follows the nesting
// down to the remote error's code.
SnapshotSyncError::Kind SnapshotSyncError::kind() const {
  return std::visit(Overloaded{[](Kind kind) { return kind; },
                               [](const SnapshotBaselineError&) { return Kind::Baseline; },
                               [](const SnapshotRemoteError&) { return Kind::Remote; },
                               [](const SnapshotGitError&) { return Kind::Git; },
                               [](const SnapshotGitTransferError&) { return Kind::Transfer; },
                               [](const SnapshotError&) { return Kind::Snapshot; },
                               [](const SnapshotConfirmationError&) { return Kind::Confirmation; },
                               [](const SnapshotResolutionError&) { return Kind::Resolution; }},
                    value_);
}

std::string_view SnapshotSyncError::code() const {
  return std::visit(Overloaded{[](Kind kind) -> std::string_view {
                                 switch (kind) {
                                   case Kind::ReviewRequired: return "snapshot_sync_review_required";
                                   case Kind::SavedProtectionUnavailable:
                                     return "snapshot_sync_saved_protection_unavailable";
                                   case Kind::OperationIdentityChanged:
                                     return "snapshot_sync_operation_identity_changed";
                                   case Kind::BaselineContentMismatch: return "snapshot_sync_baseline_content_mismatch";
                                   case Kind::RemoteContentMismatch: return "snapshot_sync_remote_content_mismatch";
                                   case Kind::CloudStateRequired: return "snapshot_sync_cloud_state_required";
                                   case Kind::MergeBaseRequired: return "snapshot_sync_merge_base_required";
                                   // Takes the kinds that stand for wrapped errors. A new bare
                                   // kind needs its own case above, because the default hides it
                                   // from compiler warnings and it would report the
                                   // review-required code.
                                   default: break;
                                 }
                                 return "snapshot_sync_review_required";
                               },
                               [](const auto& wrapped) { return wrapped.code(); }},
                    value_);
}

// The converting constructors, here so that the includers of the header do not each build the variant.
SnapshotConfirmationError::SnapshotConfirmationError(Kind kind) : value_(kind) {}
SnapshotConfirmationError::SnapshotConfirmationError(SnapshotError error) : value_(std::move(error)) {}
SnapshotConfirmationError::SnapshotConfirmationError(SnapshotRemoteError error) : value_(std::move(error)) {}
SnapshotSyncError::SnapshotSyncError(Kind kind) : value_(kind) {}
SnapshotSyncError::SnapshotSyncError(SnapshotBaselineError error) : value_(error) {}
// Stored as a full SnapshotBaselineError, so kind() gives Baseline and the code comes from that
// error. The constructors from a remote or transfer kind work the same way.
SnapshotSyncError::SnapshotSyncError(SnapshotBaselineError::Kind kind) : value_(SnapshotBaselineError(kind)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotRemoteError error) : value_(std::move(error)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotRemoteError::Kind kind) : value_(SnapshotRemoteError(kind)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotGitError error) : value_(std::move(error)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotGitTransferError error) : value_(std::move(error)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotGitTransferError::Kind kind) : value_(SnapshotGitTransferError(kind)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotError error) : value_(std::move(error)) {}
// Kept whole, not unpacked into the snapshot or remote error it may hold, so callers can still
// tell that the confirmation step failed.
SnapshotSyncError::SnapshotSyncError(SnapshotConfirmationError error) : value_(std::move(error)) {}
SnapshotSyncError::SnapshotSyncError(SnapshotResolutionError error) : value_(std::move(error)) {}

}  // namespace orvane::membership_sync
