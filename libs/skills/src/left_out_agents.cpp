// Why a configured agent is not among the detected ones: detection runs first (an agent whose
// program is missing cannot use any skill), then the agent's own rule for its skill root.

#include <algorithm>
#include <variant>

#include "orvane/skills/skills_feature.hpp"

namespace orvane::skills {

// Returns the first reason that applies: no program found, then a failed probe, then the
// descriptor's own availability. An empty result means the agent is not left out. An agent without
// an entry in the scan is treated exactly like one recorded as NotFound.
std::optional<model::LeftOutAgent> SkillsFeature::left_out_reason(const model::AgentDescriptor& agent,
                                                                  const agent_contracts::AgentDetectionSnapshot& scan,
                                                                  bool names_programs) {
  const auto found = scan.entries.find(agent.id);
  if (found == scan.entries.end() || std::holds_alternative<agent_contracts::NotFound>(found->second))
    return model::LeftOutAgent{agent, "agent_not_installed", "No program of this Agent was found on this device"};
  // Must stay ahead of the general ProbeFailed test below. When the agent names no programs, a
  // failed probe is explained by the missing grant, and the other order would make this hint
  // unreachable.
  if (!names_programs && std::holds_alternative<agent_contracts::ProbeFailed>(found->second))
    return model::LeftOutAgent{agent, "agent_probe_not_granted",
                               "The Agent's extension is not granted cli_probe, so its program was not looked for; "
                               "grant it with `orvane extensions grant`"};
  if (std::holds_alternative<agent_contracts::ProbeFailed>(found->second))
    return model::LeftOutAgent{agent, "agent_probe_failed",
                               "The Agent's program was found but did not answer its version check"};
  if (!agent.availability.available)
    return model::LeftOutAgent{agent, agent.availability.code, agent.availability.message};
  return std::nullopt;
}

std::vector<model::LeftOutAgent> SkillsFeature::left_out_agents_from(
    const agent_contracts::AgentDetectionSnapshot& scan) const {
  return left_out_among(configured_descriptors(), scan);
}

// Pairs each descriptor with the provider at the same index, so the list must be in provider
// order.
std::vector<model::LeftOutAgent> SkillsFeature::left_out_among(const std::vector<model::AgentDescriptor>& configured,
                                                               const agent_contracts::AgentDetectionSnapshot& scan) const {
  std::vector<model::LeftOutAgent> left_out;
  for (std::size_t index = 0; index < configured.size(); ++index) {
    // The size test guards the provider access, and a descriptor beyond the providers counts as
    // naming programs.
    const bool named = index >= agent_providers_.size() || !agent_providers_[index]->cli_candidates().empty();
    if (auto reason = left_out_reason(configured[index], scan, named)) left_out.push_back(std::move(*reason));
  }
  // Equal orders fall back to the id: c with order 2, b with 1 and a with 1 come out as a, b, c.
  std::ranges::stable_sort(left_out, [](const model::LeftOutAgent& a, const model::LeftOutAgent& b) {
    return a.agent.order != b.agent.order ? a.agent.order < b.agent.order : a.agent.id < b.agent.id;
  });
  return left_out;
}

// An id with no provider counts as naming programs, the same fallback left_out_among uses.
bool SkillsFeature::names_programs(std::string_view agent_id) const {
  const auto* provider = provider_for(agent_id);
  return provider == nullptr || !provider->cli_candidates().empty();
}

}  // namespace orvane::skills
