#pragma once
// Staged artifacts that no journal row names: what a crash leaves when it strikes after an
// artifact was staged and before its change wrote its journal row. Every change stages under
// its own journal row's id, so such a folder can belong to nothing.

#include <string>
#include <vector>

#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/recovery.hpp"

namespace orvane::persistence::state {

// Deletes `content/.staging/<name>` and its staged modes record for every name that is no
// journal row's id. Runs at the end of recovery, under the mutation lock; a folder that cannot
// be read or deleted is one failure of the report (kind "staging", the folder's path).
std::vector<RecoveryFailure> sweep_unjournaled_staging(const ManagedStorage& storage);

}  // namespace orvane::persistence::state
