#pragma once
// The argument rule of the agent contracts with no reserved flags, as snapshot validation
// applies it: every flag non-empty, beginning with "-", longer than "-", free of NUL and "=";
// every present value free of NUL.

#include <vector>

#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::snapshot_format::detail {

bool valid_agent_arguments(const std::vector<settings_contracts::AgentCliArgument>& arguments);

}  // namespace orvane::snapshot_format::detail
