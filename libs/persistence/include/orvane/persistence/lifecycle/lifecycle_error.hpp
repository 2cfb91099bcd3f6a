#pragma once
// The lifecycle wing's failure: the library's content, versions, origins, conflicts and removal. It
// is persistence's one coded failure, so it passes into the other wings whole.

#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::lifecycle {

using LifecycleError = StoreError;

}  // namespace orvane::persistence::lifecycle
