#pragma once
// The snapshot file tree: the fixed layout that git, backup folders and digests see.
//
//   repository.json                                          {"formatVersion": 1}
//   settings/preferences.json
//   settings/agents/<agent segment>/invocation.json          only when arguments are present
//   settings/agents/<agent segment>/skill-intents.json
//   library/skills/<name segment>/object.json
//   library/skills/<name segment>/content-layout.json
//   library/skills/<name segment>/content/<relative path>    member files, their own flag
//   library/subagents/<name segment>/object.json
//   library/subagents/<name segment>/prompt.md
//   sources/<source key>/source.json
//   sources/<source key>/candidates/<candidate key>.json
//
// Documents are canonical JSON and never executable. Encoding validates first; decoding ends
// with validation; so every tree that leaves or enters the format is a valid snapshot. Both
// give the whole result or an error, never a part. Pure functions; any thread.

#include <expected>
#include <string_view>

#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"

namespace orvane::snapshot_format {

std::expected<SnapshotFileTree, SnapshotError> encode_snapshot(const model::AccountSnapshot& snapshot);
// The snapshot is consumed: its skills' files move into the tree without copies.
std::expected<SnapshotFileTree, SnapshotError> encode_snapshot(model::AccountSnapshot&& snapshot);

// The tree is consumed: member files move into the snapshot without copies.
std::expected<model::AccountSnapshot, SnapshotError> decode_snapshot(SnapshotFileTree tree);

// Whether the tree decodes as a valid snapshot (the error `decode_snapshot` gives), without
// copying the bytes of the skills' member files, which decoding carries but never reads.
std::expected<void, SnapshotError> check_decodes(const SnapshotFileTree& tree);

// As decode_snapshot, with the bytes of the skills' member files left out (each such file is
// there, empty): for callers that look at the library's shape alone.
std::expected<model::AccountSnapshot, SnapshotError> decode_outline(const SnapshotFileTree& tree);

// Whether the tree path names a skill's member file ("library/skills/<segment>/content/..."): the
// files whose bytes decoding carries but never reads, and which may be stored rather than held.
bool is_member_file(std::string_view path);

// The structural half of decoding without validation, for callers that must look at snapshots
// that break validation rules (a merge whose sides deleted what the other refers to).
std::expected<model::AccountSnapshot, SnapshotError> decode_graph(SnapshotFileTree tree);

}  // namespace orvane::snapshot_format
