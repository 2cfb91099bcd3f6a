#pragma once
// What removing a library skill would touch, read under the connection lock alone (no mutation
// lock): the skill, the agents it is applied to (sorted), its managed entry paths (sorted by
// path), its first origin's source and item, its number of versions and the subagents that list
// it. The removal preview shows it, the removal compares it again, and a source-conflict preview
// lists the entry paths of every skill sharing an edited artifact.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/catalog/port_records.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle::removal {

// "skill_not_found" without a library skill of that id; any other failure as its message.
std::expected<catalog::port::ContentRemovalImpact, LifecycleError> skill_removal_impact(const state::ManagedStorage& storage,
                                                                                    std::string_view center_id);

}  // namespace orvane::persistence::lifecycle::removal
