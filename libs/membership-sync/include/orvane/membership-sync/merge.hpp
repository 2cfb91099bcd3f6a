#pragma once
// The three-way merge of snapshot file trees: base (where both sides last agreed), local (this
// device) and remote (the cloud). The result is one merged tree, or the conflicts the user must
// decide. Pure functions over trees in memory; the text merger is the only call-out (text
// files, not JSON, that both sides changed). Any thread, if the merger allows it.
//
// Observable orders: conflicts come object by object (by root), then path by path in byte
// order, and within one JSON document in the order its members are merged (keys in byte order).
// A conflict covers its own path, and the paths below it only segment-wise (below a root that
// ends with "/", or below "<path>/"), so a conflict at `content/a` never hides `content/a.txt`.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/sync-contracts/conflict.hpp"
#include "orvane/sync-contracts/port_fwd.hpp"

namespace orvane::membership_sync {

using snapshot_format::SnapshotError;
using snapshot_format::SnapshotFile;
using snapshot_format::SnapshotFileTree;
using sync_contracts::SnapshotConflict;
using sync_contracts::SnapshotConflictKind;
using sync_contracts::SnapshotTextMerger;

struct SnapshotMergeOutcome {
  struct Merged {
    SnapshotFileTree tree;
    friend bool operator==(const Merged&, const Merged&) = default;
  };
  // Never empty.
  struct Conflicts {
    std::vector<SnapshotConflict> conflicts;
    friend bool operator==(const Conflicts&, const Conflicts&) = default;
  };
  std::variant<Merged, Conflicts> value;

  friend bool operator==(const SnapshotMergeOutcome&, const SnapshotMergeOutcome&) = default;
};

// The merged tree with what merging files met; a conflicting place has no entry in the tree (a
// disputed JSON member is left out of its document).
struct MergeCandidate {
  SnapshotFileTree tree;
  std::vector<SnapshotConflict> conflicts;
};

// A broken reference: the conflict (kind "invalid_references") and the places that point at it
// or that it points at (same kind), in the order found.
struct RelationConflict {
  SnapshotConflict conflict;
  std::vector<SnapshotConflict> related;

  friend bool operator==(const RelationConflict&, const RelationConflict&) = default;
};

// Validates the three trees (base, local, remote; the first failure is the error), merges them,
// then checks the merged tree's references. The merger's failure is the error; its "no result"
// is a "file" conflict.
std::expected<SnapshotMergeOutcome, SnapshotError> merge_snapshots(const SnapshotFileTree& base,
                                                                    const SnapshotFileTree& local,
                                                                    const SnapshotFileTree& remote,
                                                                    SnapshotTextMerger& merger);

// What merge_snapshots gives for valid trees when the remote side is the base itself: the local
// tree, unless its own references conflict. Nothing is decoded but the local tree's graph.
std::expected<SnapshotMergeOutcome, SnapshotError> merge_over_unchanged_remote(const SnapshotFileTree& local);

// The object pass and the path pass without validating the trees or checking references. A JSON
// document that does not parse strictly on any side it is merged from is the error.
std::expected<MergeCandidate, SnapshotError> merge_candidate(const SnapshotFileTree& base,
                                                              const SnapshotFileTree& local,
                                                              const SnapshotFileTree& remote,
                                                              SnapshotTextMerger& merger);

// Three-way merge of one JSON value at `pointer` of the document at `path`; absent is a value
// of its own. Appends "field" conflicts to `conflicts`; a disputed member comes back absent.
std::optional<nlohmann::json> merge_value(std::string_view path, std::string_view pointer,
                                          const std::optional<nlohmann::json>& base,
                                          const std::optional<nlohmann::json>& local,
                                          const std::optional<nlohmann::json>& remote,
                                          std::vector<SnapshotConflict>& conflicts);

// The reference checks of `relations::conflicts`; when they find nothing (or cannot read the
// tree) but the tree is still no valid snapshot, the one conflict {"", "", invalid_references}.
std::vector<RelationConflict> relationship_conflicts(const SnapshotFileTree& tree);

namespace relations {

// Broken references of a tree read as a snapshot graph: subagents and agents' intents naming a
// missing skill (one entry per missing name, at its skill folder), skills with several origins,
// an origin whose source or managed skill candidate is missing, an origin claimed by several
// skills, and agent arguments while the preferences say none are configured. Entries with the
// same conflict are joined. Fails when the tree is no snapshot graph, or a name has no segment.
std::expected<std::vector<RelationConflict>, SnapshotError> conflicts(const SnapshotFileTree& tree);

}  // namespace relations
}  // namespace orvane::membership_sync
