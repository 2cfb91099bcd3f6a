#pragma once
// How three of the lifecycle wing's journal kinds join the storage's recovery: each function
// registers the handler of its kind ("resolve_agent_conflict", "remove_skill",
// "restore_agent_original") on the storage.
// The runtime calls them once after opening the storage and before `recover`; tests do the same.
// What the handlers do is private to the wing.

namespace orvane::persistence::state {
class ManagedStorage;
}  // namespace orvane::persistence::state

namespace orvane::persistence::lifecycle::agent_conflict {
void register_agent_conflict_recovery(state::ManagedStorage& storage);
}  // namespace orvane::persistence::lifecycle::agent_conflict

namespace orvane::persistence::lifecycle::removal {
// Also called by `register_content_recovery`.
void register_skill_removal_recovery(state::ManagedStorage& storage);
}  // namespace orvane::persistence::lifecycle::removal

namespace orvane::persistence::lifecycle::agent_original_restore {
void register_agent_original_restore_recovery(state::ManagedStorage& storage);
}  // namespace orvane::persistence::lifecycle::agent_original_restore
