/*
 * Refuses a change that touches agents in the policy's frozen set. validate collects the frozen
 * ids among the related ones and returns them inside an error whose message is ready to show.
 */
#include "orvane/persistence/policy/center_mutation_policy.hpp"

#include <algorithm>

namespace orvane::persistence {

FrozenAgentMutation::FrozenAgentMutation(std::vector<std::string> agent_ids) : agent_ids_(std::move(agent_ids)) {
  message_ = "Inactive Agent extensions block this change: [";
  for (std::size_t index = 0; index < agent_ids_.size(); ++index) {
    if (index > 0) message_ += ", ";
    message_ += "\"" + agent_ids_[index] + "\"";
  }
  message_ += "]";
}

std::expected<void, FrozenAgentMutation> CenterMutationPolicy::validate(
    const std::vector<std::string>& related_agent_ids) const {
  std::vector<std::string> frozen;
  // Keeps the order of the input and drops repeats: with b and a frozen, the input b, a, b reports
  // ["b", "a"].
  for (const auto& agent_id : related_agent_ids)
    if (frozen_.contains(agent_id) && std::ranges::find(frozen, agent_id) == frozen.end()) frozen.push_back(agent_id);
  if (frozen.empty()) return {};
  return std::unexpected(FrozenAgentMutation(std::move(frozen)));
}

}  // namespace orvane::persistence
