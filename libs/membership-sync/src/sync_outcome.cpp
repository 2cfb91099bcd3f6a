// Reports of pass outcomes.

#include "orvane/membership-sync/sync_outcome.hpp"

namespace orvane::membership_sync {

// Reduces a pass outcome to its contract report, with one visitor overload for each alternative of
// the variant. Baselines shrink to their accepted state, and ApplyRequired leaves out the tree and
// the previous baseline it also carries. Values are copied, so the outcome stays usable after the
// call.
sync_contracts::SnapshotSyncReport SnapshotSyncOutcome::report() const {
  using Report = sync_contracts::SnapshotSyncReport;
  struct Visitor {
    Report operator()(const Confirmed& value) const { return {Report::Confirmed{value.baseline.accepted}}; }
    Report operator()(const InitializationRequired& value) const {
      return {Report::InitializationRequired{value.local_revision, value.remote}};
    }
    Report operator()(const Conflicts& value) const {
      return {Report::Conflicts{value.local_revision, value.remote, value.conflicts}};
    }
    Report operator()(const ApplyRequired& value) const {
      return {Report::ApplyRequired{value.expected_local_digest, value.baseline.accepted}};
    }
    Report operator()(const ConfirmationPending& value) const { return {Report::ConfirmationPending{value.candidate}}; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace orvane::membership_sync
