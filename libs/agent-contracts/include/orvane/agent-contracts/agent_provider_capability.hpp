#pragma once
// The two capabilities that answer questions about agents. Both are shared, immutable handles
// used from any thread at once; implementations synchronise internally.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/agent-contracts/agent_provider_error.hpp"
#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/agent-contracts/installation_status.hpp"

namespace orvane::agent_contracts {

// Only named here; native_config.hpp holds them (and JSON with them).
struct NativeSubagentDefinition;
struct NativeSubagentPlan;

// What an agent says about itself, its skills and its subagents.
class AgentProviderCapability {
public:
  virtual ~AgentProviderCapability() = default;

  // Never fails: whatever makes the skill directory unusable is reported in `availability`
  // ("invalid_home" for a home that is not absolute, "unsafe_root" for problems on disk).
  virtual AgentDescriptor descriptor(const std::filesystem::path& home) const = 0;
  // The descriptor's id, without looking at any folder: a home that is not absolute is never
  // looked at. An agent that knows its id answers it directly.
  virtual std::string agent_id() const { return descriptor(std::filesystem::path()).id; }
  // Bare program names that detection looks for; empty when the agent may not be probed.
  virtual std::vector<std::string> cli_candidates() const = 0;
  // Never fails: an agent that cannot answer reports the unsupported capability.
  virtual SubagentCapability subagent_capability() const = 0;
  // On success the plan names this agent and `home` and holds 1 to 16 files.
  virtual std::expected<NativeSubagentPlan, AgentProviderError> plan_subagent(
      const std::filesystem::path& home, const NativeSubagentDefinition& definition) const = 0;
  // Failures: "invalid_path", "unsafe_skill_name", "extension_invalid_plan", "extension_failed".
  virtual std::expected<AgentEntryPlan, AgentProviderError> plan_skill_entry(
      const std::filesystem::path& home, std::string_view skill_name,
      const std::filesystem::path& artifact) const = 0;
  // The same for a caller that holds this agent's descriptor for `home`, made earlier in the same
  // operation: an agent whose descriptor found the skills root sound may take it as checked rather
  // than walk it again. The changes that follow check the root again under their lock.
  virtual std::expected<AgentEntryPlan, AgentProviderError> plan_skill_entry_described(
      const std::filesystem::path& home, std::string_view skill_name, const std::filesystem::path& artifact,
      const AgentDescriptor& described) const {
    (void)described;
    return plan_skill_entry(home, skill_name, artifact);
  }
};

// Whether the agents' command-line tools are installed.
class AgentDetectionCapability {
public:
  virtual ~AgentDetectionCapability() = default;

  // One entry per known agent; a probe that cannot complete yields `ProbeFailed`. Never fails.
  virtual AgentDetectionSnapshot scan() const = 0;
  // True when every entry of an earlier snapshot still describes the machine.
  virtual bool revalidate(const AgentDetectionSnapshot& snapshot) const = 0;
};

}  // namespace orvane::agent_contracts
