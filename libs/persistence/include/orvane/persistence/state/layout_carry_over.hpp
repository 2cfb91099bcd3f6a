#pragma once
// Carrying a data directory of the earlier layout, where agent links point straight into the
// content store, over to the skills' working folders. For each managed entry still recorded
// with a store path: the skill's working folder is seeded from the artifact's bytes as they are
// (an edit made in the store stays, as that skill's "modified" copy), the link, when it is still
// the recorded one, is swapped for one to the working folder in one rename, and the row then
// names the working folder and the new link. Every step can run again after a crash: a link
// already leading to the working folder only has its row brought up to date.
//
// Runs under the caller's mutation lock. A marker (`content/working/.settled`) written once
// every row is carried over makes later runs a single look, unless `always` asks for the scan
// (an import writes store links of its own; recovery also seeds a working folder deleted by hand
// again from its artifact, and records again the identity of a link that still names its working
// folder under a new inode, as a home restored from a copy holds).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::state::layout_carry_over {

std::expected<void, StateError> carry_over(const state::ManagedStorage& storage, bool always = false);

// For a caller that knows no link leads into the store: unless the marker is there, every
// artifact is made read-only and the marker written (the end of `carry_over`).
std::expected<void, StateError> settle(const state::ManagedStorage& storage);

// Whether the marker is there: every link has been carried over at least once.
bool settled(const state::ManagedStorage& storage);

// The carry-over of a data directory opened for changes: nothing once the marker is there;
// else under the mutation lock, unless another change holds it (the next open or recovery
// carries over then). Failures are left to recovery, which reports them.
void carry_over_on_open(const state::ManagedStorage& storage);

}  // namespace orvane::persistence::state::layout_carry_over
