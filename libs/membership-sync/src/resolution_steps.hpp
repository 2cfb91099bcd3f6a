#pragma once
// The steps of applying decisions, each on trees in memory.

#include <expected>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/membership-sync/resolution.hpp"

namespace orvane::membership_sync::resolution {

using sync_contracts::SnapshotConflictValue;

// Open conflicts (merge conflicts carry no related places), decided conflicts, and the tree with
// every decision applied.
struct ResolvedState {
  std::vector<RelationConflict> open;
  std::vector<RelationConflict> decided;
  SnapshotFileTree tree;
};

// What `tree` holds at the conflict's place: a JSON member, a file, or every file under a folder.
std::expected<SnapshotConflictValue, SnapshotResolutionError> value_at(const SnapshotFileTree& tree,
                                                                       const SnapshotConflict& conflict);

// The value a decision selects for its own conflict.
std::expected<SnapshotConflictValue, SnapshotResolutionError> chosen_value(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    const SnapshotConflictResolution& resolution);

std::expected<void, SnapshotResolutionError> apply_value(SnapshotFileTree& tree, const SnapshotConflict& place,
                                                         const SnapshotConflictValue& value);

// Sets (present) or removes (absent) the member at the location's pointer; an empty pointer
// writes or removes the whole document.
std::expected<void, SnapshotResolutionError> apply_field(SnapshotFileTree& tree, const SnapshotConflict& location,
                                                         const std::optional<nlohmann::json>& value);

// Decisions on reference conflicts; gives the decided entries with their related places.
std::expected<std::vector<RelationConflict>, SnapshotResolutionError> apply_relationship_choices(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotFileTree& tree, const std::vector<SnapshotConflict>& merge_conflicts,
    const std::vector<SnapshotConflictResolution>& resolutions);

std::expected<ResolvedState, SnapshotResolutionError> resolve_state(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions);

// Whether two values are the same (same form; JSON by value, files by bytes and flag).
bool same_value(const SnapshotConflictValue& a, const SnapshotConflictValue& b);

}  // namespace orvane::membership_sync::resolution
