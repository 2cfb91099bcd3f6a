#pragma once
// The agents wing's failure: agent entries, their applications and native configuration. It is
// persistence's one coded failure, so it passes into the other wings whole.

#include <expected>

#include "orvane/persistence/store_error.hpp"

namespace orvane::persistence::agents {

using AgentsError = StoreError;

}  // namespace orvane::persistence::agents
