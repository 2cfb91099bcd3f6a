#pragma once
// How the journal rows of content changes ("sync_skill", "restore_skill") are settled at start-up
// and counted meanwhile: a prepared row is undone (links back, a published artifact taken away
// unless still referenced, "rolled_back"); a committed row is driven forward (links completed and
// their identities recorded, the swapped-out links removed, the version ref moved, "completed");
// a completed row gets its leftover anchors removed and stays "completed".
//
// The runtime calls `register_content_recovery` once after opening the storage and before
// `recover`; tests do the same. It also registers the handler of "preserve_source_conflict"
// (lifecycle/source_conflict.hpp).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/scope.hpp"

namespace orvane::persistence::lifecycle {

void register_content_recovery(state::ManagedStorage& storage);

// Settles one content row; the state recovery then writes, or none when the row moved itself.
std::expected<std::optional<state::JournalState>, LifecycleError> recover_content_mutation(const state::ManagedStorage& storage,
                                                                                const state::JournalRow& row);

namespace scope {
// The keys a stored content payload still holds: the skill, its origin item, its name key and
// every entry's agent and path. The reader's message for a payload that cannot be read.
std::expected<state::Scope, LifecycleError> pending_scope(std::string_view payload, std::string_view kind);
}  // namespace scope

}  // namespace orvane::persistence::lifecycle
