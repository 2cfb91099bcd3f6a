#pragma once
// Telling whether two agent descriptors are written as the same text, for the writers that keep
// one agent's text for every row.

#include "orvane/agent-contracts/agent_descriptor.hpp"

namespace orvane::agent_contracts {

// Equal fields, the skills path spelled the same. Cheaper than `==`, which compares the paths part
// by part (and calls two spellings of one path equal, though they are written differently).
bool same_text(const AgentDescriptor& a, const AgentDescriptor& b);

}  // namespace orvane::agent_contracts
