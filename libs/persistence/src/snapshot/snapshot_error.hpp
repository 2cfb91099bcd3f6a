#pragma once
// The snapshot wing's failure: capturing the account and importing a snapshot. It is persistence's
// one coded failure, so it passes into the other wings whole.

#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::snapshot {

using SnapshotError = StoreError;

}  // namespace orvane::persistence::snapshot
