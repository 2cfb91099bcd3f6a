// Why a configured agent is not among the detected ones: detection runs first (an agent whose
// program is missing cannot use any skill), then the agent's own rule for its skill root.

#include <algorithm>
#include <variant>

#include "orvane/skills/skills_feature.hpp"

namespace orvane::skills {

std::optional<model::LeftOutAgent> SkillsFeature::left_out_reason(const model::AgentDescriptor& agent,
                                                                  const agent_contracts::AgentDetectionSnapshot& scan) {
  const auto found = scan.entries.find(agent.id);
  if (found == scan.entries.end() || std::holds_alternative<agent_contracts::NotFound>(found->second))
    return model::LeftOutAgent{agent, "agent_not_installed", "No program of this Agent was found on this device"};
  if (std::holds_alternative<agent_contracts::ProbeFailed>(found->second))
    return model::LeftOutAgent{agent, "agent_probe_failed",
                               "The Agent's program was found but did not answer its version check"};
  if (!agent.availability.available)
    return model::LeftOutAgent{agent, agent.availability.code, agent.availability.message};
  return std::nullopt;
}

std::vector<model::LeftOutAgent> SkillsFeature::left_out_agents_from(
    const agent_contracts::AgentDetectionSnapshot& scan) const {
  std::vector<model::AgentDescriptor> configured;
  for (const auto& provider : agent_providers_) configured.push_back(provider->descriptor(home_));
  return left_out_among(configured, scan);
}

std::vector<model::LeftOutAgent> SkillsFeature::left_out_among(const std::vector<model::AgentDescriptor>& configured,
                                                               const agent_contracts::AgentDetectionSnapshot& scan) {
  std::vector<model::LeftOutAgent> left_out;
  for (const auto& descriptor : configured)
    if (auto reason = left_out_reason(descriptor, scan)) left_out.push_back(std::move(*reason));
  std::ranges::stable_sort(left_out, [](const model::LeftOutAgent& a, const model::LeftOutAgent& b) {
    return a.agent.order != b.agent.order ? a.agent.order < b.agent.order : a.agent.id < b.agent.id;
  });
  return left_out;
}

}  // namespace orvane::skills
