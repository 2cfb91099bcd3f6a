#pragma once
// Projection digests this process computed, by the snapshot digest of their tree: the snapshot
// digest names a tree's files exactly and the projection is a function of them, so a pass that
// checks the tree the last pass uploaded need not decode and re-encode it again.

#include <optional>
#include <string>

namespace orvane::membership_sync::steps {

void remember_projection(const std::string& snapshot_digest, const std::string& projection);
std::optional<std::string> known_projection(const std::string& snapshot_digest);

}  // namespace orvane::membership_sync::steps
