#pragma once
// Turns installation changes into the changes of the agents' own configuration files: for every
// place (file path and key path; a whole-file text sits at the empty key path) what the old
// installations had put there and what the new ones put there.

#include <expected>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::subagents {

// One change per place, ordered by file path (component by component, each by its bytes) and
// then by key path (key by key, a prefix first). Nothing is filtered: a place whose before and
// after are equal is listed too; "observed" stays none (the planner fills it).
// Fails with "subagent_state_invalid", returning nothing, when two files claim one place on the
// same side, or when one place is reached from two home directories (on any sides).
// Pure function.
std::expected<std::vector<NativeConfigChange>, base::Error> native_config_changes(
    const std::vector<SubagentInstallationChange>& changes);

}  // namespace orvane::subagents
