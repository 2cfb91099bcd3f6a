#pragma once
// The user's decisions on merge conflicts, applied to the three trees the merge saw. Every call
// starts again from base, local and remote: it merges, applies every decision from scratch and
// checks references again, so a preview and the final apply always agree. Pure functions over
// trees in memory; the text merger is the only call-out.
//
// Decisions on merge conflicts (field, file, object) are applied first, in the order given. Only
// when none of those is left open are decisions on reference conflicts taken: a "base", "local"
// or "remote" choice there also writes that side's value at every related place, and "fields"
// edits run last, so they win where they overlap.

#include <expected>
#include <optional>
#include <vector>

#include "orvane/membership-sync/merge.hpp"
#include "orvane/sync-contracts/resolution.hpp"

namespace orvane::membership_sync {

using sync_contracts::SnapshotConflictResolution;
using sync_contracts::SnapshotResolutionError;
using sync_contracts::SnapshotResolvedConflict;
using sync_contracts::SnapshotReviewedConflict;

// What the decisions gave: with nothing open, the resolved tree (the canonical encoding of the
// snapshot it decodes to) and every decided conflict with its value there; otherwise no tree,
// no decisions and the open conflicts.
struct ResolvedSnapshotReview {
  std::optional<SnapshotFileTree> tree;
  std::vector<SnapshotResolvedConflict> decisions;
  std::vector<SnapshotConflict> open;
};

// For every conflict still open after the decisions: its base, local and remote values (read
// from the input trees) and those of its related places.
std::expected<std::vector<SnapshotReviewedConflict>, SnapshotResolutionError> review_snapshot_resolution(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions);

std::expected<ResolvedSnapshotReview, SnapshotResolutionError> resolve_snapshot_review(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions);

}  // namespace orvane::membership_sync
