/*
 * Refuses a change when any agent that references the center is frozen, and names the frozen ones
 * in the error.
 */
#include "orvane/catalog/mutation_policy.hpp"

#include <algorithm>

#include "orvane/content-contracts/library_error.hpp"

namespace orvane::catalog::mutation_policy {

FrozenAgentMutation::FrozenAgentMutation(std::vector<std::string> agent_ids) : agent_ids_(std::move(agent_ids)) {
  // std::unique drops only neighbouring repeats, so the sort must come first: {b, a, b} becomes
  // {a, b}. The message is built from that final list.
  std::ranges::sort(agent_ids_);
  agent_ids_.erase(std::unique(agent_ids_.begin(), agent_ids_.end()), agent_ids_.end());
  message_ = content_contracts::frozen_agents_message(agent_ids_);
}

std::expected<void, FrozenAgentMutation> CenterMutationPolicy::validate(
    const std::vector<std::string>& referencing_agent_ids) const {
  std::vector<std::string> frozen;
  for (const auto& agent_id : referencing_agent_ids)
    if (frozen_.contains(agent_id)) frozen.push_back(agent_id);
  if (frozen.empty()) return {};
  return std::unexpected(FrozenAgentMutation(std::move(frozen)));
}

}  // namespace orvane::catalog::mutation_policy
